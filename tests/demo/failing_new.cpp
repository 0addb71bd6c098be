// Test seam, linked only into a test build of the demo: the array allocation numbered
// BILINEAR_DEMO_FAILING_NEW (counting from 1) throws std::bad_alloc, as if memory ran out.
#include <cstdlib>
#include <new>

namespace
{

long FailingAllocation()
{
    const char* value = std::getenv("BILINEAR_DEMO_FAILING_NEW");
    return value != nullptr ? std::strtol(value, nullptr, 10) : 0;
}

long g_allocations = 0;

} // namespace

void* operator new[](std::size_t size)
{
    static const long failing = FailingAllocation();
    if (++g_allocations == failing)
        throw std::bad_alloc();
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
