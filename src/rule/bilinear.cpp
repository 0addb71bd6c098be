#include "rule/bilinear.h"

#include <cmath>

void BilinearZoom(const unsigned char* const* ppSource, int nHeight, int nWidth, double dZoom,
                  unsigned char* pOut, int nOutHeight, int nOutWidth)
{
    for (int i = 0; i < nOutHeight; i++)
    {
        for (int j = 0; j < nOutWidth; j++)
        {
            double r = SourcePosition(i, dZoom);
            double c = SourcePosition(j, dZoom);
            int r0 = static_cast<int>(std::floor(r));
            int c0 = static_cast<int>(std::floor(c));
            double fr = r - r0;
            double fc = c - c0;

            unsigned char sample = BILINEAR_OUTSIDE;
            // The last row and column have no neighbour below or to the right, so they are
            // never the upper-left corner of a mix.
            if (r0 >= 0 && r0 < nHeight - 1 && c0 >= 0 && c0 < nWidth - 1)
            {
                double p00 = ppSource[r0][c0];
                double p01 = ppSource[r0][c0 + 1];
                double p11 = ppSource[r0 + 1][c0 + 1];
                double p10 = ppSource[r0 + 1][c0];
                double v = BilinearValue(p00, p01, p11, p10, fr, fc);
                // Truncation, not rounding; v may pass 255 by a few ulps but never reaches 256.
                sample = static_cast<unsigned char>(static_cast<int>(v));
            }
            pOut[nOutWidth * i + j] = sample;
        }
    }
}
