#include "demo/image_processing.h"

#include "demo/bilinear_dialog.h"
#include "demo/grid_dump.h"
#include "rule/bilinear.h"

#include <cstddef>
#include <cstdio>

// The narration must reach the console in the encoding the build chose.
#if BILINEAR_DEMO_EUC_KR
static_assert(sizeof("값") == 3 && "값"[0] == '\xB0' && "값"[1] == '\xAA',
              "narration is not EUC-KR");
#else
static_assert(sizeof("값") == 4 && "값"[0] == '\xEA' && "값"[1] == '\xB0',
              "narration is not UTF-8");
#endif

unsigned char** Image2DMem(int nHeight, int nWidth)
{
    unsigned char** ppImage = new unsigned char*[static_cast<std::size_t>(nHeight)];
    for (int r = 0; r < nHeight; r++)
        ppImage[r] = new unsigned char[static_cast<std::size_t>(nWidth)];
    return ppImage;
}

CImageProcessing::CImageProcessing()
    : m_nHeight(0), m_nWidth(0), m_nOutHeight(0), m_nOutWidth(0), m_nOutSize(0),
      m_ppInImage(nullptr), m_pOutImage(nullptr), m_pInImage(nullptr)
{
    printf("CImageProcessing()\n");
    fnInit();
}

CImageProcessing::~CImageProcessing()
{
    // Every buffer was released by the method that allocated it.
    printf("~CImageProcessing()\n");
}

void CImageProcessing::fnInit()
{
    printf("fnInit()\n");

    // Geometry: 5 rows of 10 samples, no output yet.
    m_nHeight = 5;
    m_nWidth = 10;
    m_nOutHeight = 0;
    m_nOutWidth = 0;
    m_nOutSize = 0;
    m_ppInImage = nullptr;
    m_pOutImage = nullptr;

    // The flat form: all H*W samples in one block.
    m_pInImage = new unsigned char[static_cast<std::size_t>(m_nHeight * m_nWidth)];

    printf("이중 포인터 생성과 초기화\n");
    printf("동적 메모리생성에 필요한. 포인터 주소에 크기 4BYTE를 사용한다.\n");
    printf("가로 세로 중에 값이 적은쪽으로 생성하면 포인터로 인한. 용량을 줄일 수 있다.\n");
    // One pointer per row: 5 pointers, where one per column would take 10. This is what
    // Image2DMem does, written out here.
    m_ppInImage = new unsigned char*[static_cast<std::size_t>(m_nHeight)];
    for (int r = 0; r < m_nHeight; r++)
        m_ppInImage[r] = new unsigned char[static_cast<std::size_t>(m_nWidth)];

    printf("2중 포인터에 값 입력\n");
    // A running counter, row by row; a sample keeps its low 8 bits.
    int nCount = 0;
    for (int r = 0; r < m_nHeight; r++)
    {
        for (int c = 0; c < m_nWidth; c++)
        {
            m_ppInImage[r][c] = static_cast<unsigned char>(nCount);
            PrintCell(r, c, m_ppInImage[r][c]);
            nCount++;
        }
        printf("\n");
    }

    printf("----------------------\n");
    printf("배열에 값 입력\n");
    // The same counter again, now addressed as row * width + column.
    nCount = 0;
    for (int r = 0; r < m_nHeight; r++)
    {
        for (int c = 0; c < m_nWidth; c++)
        {
            m_pInImage[m_nWidth * r + c] = static_cast<unsigned char>(nCount);
            PrintCell(r, c, m_pInImage[m_nWidth * r + c]);
            nCount++;
        }
        printf("\n");
    }

    printf("----------------------\n");
    printf("2중 포인터에 배열값을 입력\n");
    // Flat index to row and column: the two forms now hold the same image.
    for (int r = 0; r < m_nHeight; r++)
    {
        for (int c = 0; c < m_nWidth; c++)
        {
            m_ppInImage[r][c] = m_pInImage[m_nWidth * r + c];
            PrintCell(r, c, m_ppInImage[r][c]);
        }
        printf("\n");
    }

    printf("----------------------\n");
    printf("테스트 포인터 소멸\n");
    // Rows before the array that points at them: once it is gone they cannot be reached.
    delete[] m_pInImage;
    for (int r = 0; r < m_nHeight; r++)
        delete[] m_ppInImage[r];
    delete[] m_ppInImage;
}

void CImageProcessing::OnBilinear()
{
    printf("OnBilinear()\n");
    printf("변수 선언\n");
    COnBilinearDlg dlg;

    // The factor is read only from an accepted dialog.
    if (dlg.DoModal() != 1)
        return;

    printf("초기값 설정\n");
    // Each side times the factor, truncated: 5 x 0.1 gives 0 rows, 10 x 0.1 one column.
    m_nOutHeight = ZoomedLength(m_nHeight, dlg.m_dZoom);
    m_nOutWidth = ZoomedLength(m_nWidth, dlg.m_dZoom);
    m_nOutSize = m_nOutHeight * m_nOutWidth;

    m_pInImage = new unsigned char[static_cast<std::size_t>(m_nHeight * m_nWidth)];
    m_ppInImage = Image2DMem(m_nHeight, m_nWidth);
    m_pOutImage = new unsigned char[static_cast<std::size_t>(m_nOutSize)];
    // A fresh block holds no image yet; give it the walkthrough's counter so that the
    // source is defined and the same as before.
    for (int n = 0; n < m_nHeight * m_nWidth; n++)
        m_pInImage[n] = static_cast<unsigned char>(n);

    printf("RGB 값을 입력한다.\n");
    // The zoom reads its neighbours through the row pointers.
    for (int r = 0; r < m_nHeight; r++)
    {
        for (int c = 0; c < m_nWidth; c++)
        {
            m_ppInImage[r][c] = m_pInImage[m_nWidth * r + c];
            PrintCell(r, c, m_ppInImage[r][c]);
        }
        printf("\n");
    }
    printf("\n");

    printf("RGB 값을 입력한다.\n");
    BilinearZoom(m_ppInImage, m_nHeight, m_nWidth, dlg.m_dZoom, m_pOutImage, m_nOutHeight,
                 m_nOutWidth);

    printf("RGB 값을 출력한다.\n");
    for (int i = 0; i < m_nOutHeight; i++)
    {
        for (int j = 0; j < m_nOutWidth; j++)
            PrintCell(i, j, m_pOutImage[m_nOutWidth * i + j]);
        printf("\n");
    }
    printf("\n");

    printf("포인터 소멸\n");
    delete[] m_pInImage;
    for (int r = 0; r < m_nHeight; r++)
        delete[] m_ppInImage[r];
    delete[] m_ppInImage;
    delete[] m_pOutImage;
}
