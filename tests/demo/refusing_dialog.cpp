// Test double of the parameter dialog, linked instead of the real one into a test build of the
// demo: the same trace lines, but the user cancels.
#include "demo/bilinear_dialog.h"

#include <cstdio>

COnBilinearDlg::COnBilinearDlg() : m_dZoom(0)
{
    printf("COnBilinearDlg()\n");
    fnInit();
}

COnBilinearDlg::~COnBilinearDlg()
{
    printf("~COnBilinearDlg()\n");
}

void COnBilinearDlg::fnInit()
{
    printf("fnInit()\n");
    m_dZoom = 0.1;
}

int COnBilinearDlg::DoModal()
{
    printf("DoModal()\n");
    return 2; // cancelled
}
