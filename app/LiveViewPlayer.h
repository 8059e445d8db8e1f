// The application object.
//
// CLiveViewPlayerApp   common controls, the multithreaded COM apartment and
//                      the camera parameters dialog run modally as the main
//                      window; the program ends when that dialog closes
#pragma once

#include "framework/WinApp.h"

class CLiveViewPlayerApp : public CWinApp {
public:
    CLiveViewPlayerApp();
    ~CLiveViewPlayerApp() override;

// Overrideables
    BOOL InitInstance() override;

protected:
    DECLARE_MESSAGE_MAP()
};

extern CLiveViewPlayerApp theApp;
