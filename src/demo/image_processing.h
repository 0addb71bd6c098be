// An 8-bit single-channel source image, held flat and as row pointers, and its zoomed output.
#ifndef IMAGE_PROCESSING_H
#define IMAGE_PROCESSING_H

class CImageProcessing
{
public:
    CImageProcessing();
    ~CImageProcessing();
    void fnInit();
    void OnBilinear();

    int m_nHeight;               // source rows
    int m_nWidth;                // source columns, samples per row
    int m_nOutHeight;            // output rows
    int m_nOutWidth;             // output columns
    int m_nOutSize;              // output samples
    unsigned char** m_ppInImage; // source, one pointer per row
    unsigned char* m_pOutImage;  // output, flat
    unsigned char* m_pInImage;   // source, flat: row r, column c at m_nWidth * r + c
};

// A row-pointer image of nHeight rows of nWidth samples, left uninitialised. The caller
// releases each row, then the pointer array.
unsigned char** Image2DMem(int nHeight, int nWidth);

#endif
