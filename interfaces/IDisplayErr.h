#pragma once

#include <string>

class CCP_Exception;

// Where a caught error is shown. Used inside the library only.
class IDisplayErr
{
public:
    virtual ~IDisplayErr() {}
    virtual void Display(const CCP_Exception& error, const std::wstring& text, const std::wstring& title) = 0;
    virtual bool ShowsUi() = 0;
};
