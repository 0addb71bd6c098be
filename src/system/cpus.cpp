#include "system/cpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace
{

namespace fs = std::filesystem;

// The words of a small file, or nothing when it cannot be read.
std::vector<std::string> Words(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// quota / period CPUs, rounded up; 0 when either is not a positive whole number.
int CpusOf(const std::string& quota, const std::string& period)
{
    try
    {
        std::size_t quotaEnd = 0;
        std::size_t periodEnd = 0;
        const long long q = std::stoll(quota, &quotaEnd);
        const long long p = std::stoll(period, &periodEnd);
        if (quotaEnd != quota.size() || periodEnd != period.size() || q <= 0 || p <= 0)
            return 0;
        return static_cast<int>(std::min<long long>((q + p - 1) / p, 1 << 20));
    }
    catch (const std::logic_error&)
    {
        return 0; // "max", or not a number at all
    }
}

// The CPU quota of one group's folder, or 0 for none.
int QuotaIn(const fs::path& folder, bool v2)
{
    if (v2)
    {
        const std::vector<std::string> max = Words(folder / "cpu.max"); // "QUOTA PERIOD"
        return max.size() == 2 ? CpusOf(max[0], max[1]) : 0;
    }
    const std::vector<std::string> quota = Words(folder / "cpu.cfs_quota_us"); // -1: none
    const std::vector<std::string> period = Words(folder / "cpu.cfs_period_us");
    return quota.size() == 1 && period.size() == 1 ? CpusOf(quota[0], period[0]) : 0;
}

// The least quota from the group's folder up to the hierarchy's root. A group folder that is
// missing (a container that sees its own group as the root) is passed over.
int LeastQuota(const fs::path& hierarchy, const std::string& group, bool v2)
{
    int least = 0;
    fs::path relative = fs::path(group).relative_path();
    for (;;)
    {
        const int quota = QuotaIn(hierarchy / relative, v2);
        if (quota > 0 && (least == 0 || quota < least))
            least = quota;
        if (relative.empty())
            return least;
        relative = relative.parent_path();
    }
}

} // namespace

int CgroupCpuLimit(const std::string& membership, const std::string& root)
{
    int least = 0;
    std::istringstream lines(membership);
    for (std::string line; std::getline(lines, line);)
    {
        // "ID:CONTROLLERS:PATH"; cgroup v2 is "0::PATH".
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        int quota = 0;
        if (line.compare(0, second + 1, "0::") == 0)
            quota = LeastQuota(root, group, true);
        else if (("," + controllers + ",").find(",cpu,") != std::string::npos)
            quota = LeastQuota(fs::path(root) / "cpu", group, false);
        if (quota > 0 && (least == 0 || quota < least))
            least = quota;
    }
    return least;
}

int AvailableCpus()
{
    int cpus = static_cast<int>(std::thread::hardware_concurrency());
#if defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cpus = CPU_COUNT(&allowed);
    std::ifstream in("/proc/self/cgroup");
    std::ostringstream membership;
    membership << in.rdbuf();
    const int quota = CgroupCpuLimit(membership.str(), "/sys/fs/cgroup");
    if (quota > 0)
        cpus = std::min(cpus, quota);
#endif
    return std::max(cpus, 1);
}
