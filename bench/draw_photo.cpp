// Draws a photograph-like RGB picture for the format benchmarks and writes it to standard
// output as a PPM: smooth colour fields (slow waves of colour under a few soft-edged discs)
// with light noise, the same picture for the same size every time.
//
//   draw-photo WIDTH HEIGHT > photo.ppm
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{

struct Disc
{
    double x, y, radius;
    double colour[3];
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        (void)std::fprintf(stderr, "usage: draw-photo WIDTH HEIGHT > photo.ppm\n");
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    if (width < 1 || height < 1 || width > 65535 || height > 65535)
    {
        (void)std::fprintf(stderr, "draw-photo: a width and height of 1 to 65535 please\n");
        return 2;
    }

    std::mt19937 random(2026);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Disc> discs(12);
    for (Disc& disc : discs)
    {
        disc.x = unit(random) * width;
        disc.y = unit(random) * height;
        disc.radius = (0.05 + 0.2 * unit(random)) * std::min(width, height);
        for (double& channel : disc.colour)
            channel = 40 + 180 * unit(random);
    }
    std::normal_distribution<double> noise(0.0, 2.0);

    (void)std::printf("P6\n%d %d\n255\n", width, height);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; y++)
    {
        for (int x = 0; x < width; x++)
        {
            const double u = static_cast<double>(x) / width;
            const double v = static_cast<double>(y) / height;
            double colour[3] = {120 + 60 * std::sin(5 * u + 2 * v), 110 + 50 * std::cos(3 * v - u),
                                100 + 40 * std::sin(4 * (u + v))};
            for (const Disc& disc : discs)
            {
                // Opaque inside, fading over the last tenth of the radius.
                const double distance = std::hypot(x - disc.x, y - disc.y);
                const double cover =
                    std::clamp((disc.radius - distance) / (0.1 * disc.radius), 0.0, 1.0);
                for (int k = 0; k < 3; k++)
                    colour[k] += cover * (disc.colour[k] - colour[k]);
            }
            for (int k = 0; k < 3; k++)
                row[static_cast<std::size_t>(3 * x + k)] =
                    static_cast<unsigned char>(std::clamp(colour[k] + noise(random), 0.0, 255.0));
        }
        (void)std::fwrite(row.data(), 1, row.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
