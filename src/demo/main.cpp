// bilinear-demo: how an 8-bit image sits in memory and how bilinear interpolation zooms it,
// narrated step by step.
#include "demo/image_processing.h"
#include "demo/standard_output.h"

#include <cmath>
#include <cstdio>

int main()
{
    FlushStandardOutputOnTerminate();
    {
        CImageProcessing imageProcessing;
        imageProcessing.OnBilinear();

        printf("\n");
        // Twelve decimals: the thirteenth is 3, so the stored double is rounded down.
        printf("%.12f\n", 10.123456789012346);
        printf("floor(10.3)   %lf\n", floor(10.3));
        printf("floor(10.5)   %lf\n", floor(10.5));
        printf("floor(10.8)   %lf\n", floor(10.8));
        printf("\n");
        printf("floor(11.3)   %lf\n", floor(11.3));
        printf("floor(11.5)   %lf\n", floor(11.5));
        printf("floor(11.8)   %lf\n", floor(11.8));
    } // the destructor prints the last line, so the output is checked after it
    return CloseStandardOutput("bilinear-demo");
}
