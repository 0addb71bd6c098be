// The zoom's parameter dialog. It is used like a modal dialog but opens no window: it holds
// its factor from the start and always reports acceptance.
#ifndef BILINEAR_DIALOG_H
#define BILINEAR_DIALOG_H

class COnBilinearDlg
{
public:
    COnBilinearDlg();
    ~COnBilinearDlg();
    void fnInit();
    int DoModal(); // 1: accepted

    double m_dZoom; // zoom factor: output size = source size x factor
};

#endif
