#include "platform/Shell.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include "platform/win32/WideText.h"

namespace qm::platform {

namespace {

// COM for the calling thread while it lives: a thread that already has COM keeps it, and one
// this object set up is taken down again.
class TComScope {
  public:
    TComScope() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~TComScope() {
        if (SUCCEEDED(result_))
            ::CoUninitialize();
    }
    TComScope(const TComScope&) = delete;
    TComScope& operator=(const TComScope&) = delete;

  private:
    HRESULT result_;
};

// An interface pointer released when it goes.
template <class T>
class TComPtr {
  public:
    TComPtr() = default;
    ~TComPtr() {
        if (p_ != nullptr)
            p_->Release();
    }
    TComPtr(const TComPtr&) = delete;
    TComPtr& operator=(const TComPtr&) = delete;
    T* operator->() const { return p_; }
    T* Get() const { return p_; }
    void** Out() { return reinterpret_cast<void**>(&p_); }

  private:
    T* p_ = nullptr;
};

// A failed COM call's result as a status: a Windows error code where the result carries one,
// else the result itself.
TStatus ComError(HRESULT hr) {
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32)
        return TStatus::WindowsError(HRESULT_CODE(hr));
    return TStatus::WindowsError(static_cast<unsigned long>(hr));
}

// Creates the shell's link object with both interfaces a shortcut file needs.
HRESULT CreateLink(TComPtr<IShellLinkW>& link, TComPtr<IPersistFile>& file) {
    HRESULT hr =
        ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                           IID_IShellLinkW, link.Out());
    if (FAILED(hr))
        return hr;
    return link->QueryInterface(IID_IPersistFile, file.Out());
}

}  // namespace

TStatus SendToFolder(std::string& folder) {
    wchar_t path[MAX_PATH + 1] = {};
    const HRESULT hr = ::SHGetFolderPathW(nullptr, CSIDL_SENDTO, nullptr, SHGFP_TYPE_CURRENT, path);
    if (FAILED(hr) || path[0] == L'\0')
        return ComError(FAILED(hr) ? hr : E_FAIL);
    folder = Narrow(path);
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return {};
}

TStatus WriteShellLink(const std::string& linkPath, const std::string& target,
                       const std::string& workingFolder) {
    TComScope com;
    TComPtr<IShellLinkW> link;
    TComPtr<IPersistFile> file;
    const HRESULT hr = CreateLink(link, file);
    if (FAILED(hr))
        return ComError(hr);
    // As the shortcut's maker, only the object's failure counts: an unsaved file is the same
    // for the caller as one the user deleted.
    link->SetPath(Wide(target).c_str());
    link->SetWorkingDirectory(Wide(workingFolder).c_str());
    file->Save(Wide(linkPath).c_str(), FALSE);
    return {};
}

TStatus ReadShellLink(const std::string& linkPath, std::string& target,
                      std::string& workingFolder) {
    TComScope com;
    TComPtr<IShellLinkW> link;
    TComPtr<IPersistFile> file;
    HRESULT hr = CreateLink(link, file);
    if (SUCCEEDED(hr))
        hr = file->Load(Wide(linkPath).c_str(), STGM_READ);
    wchar_t buffer[MAX_PATH + 1] = {};
    if (SUCCEEDED(hr))
        hr = link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH);
    if (FAILED(hr))
        return ComError(hr);
    target = Narrow(buffer);
    buffer[0] = L'\0';
    hr = link->GetWorkingDirectory(buffer, MAX_PATH);
    if (FAILED(hr))
        return ComError(hr);
    workingFolder = Narrow(buffer);
    return {};
}

}  // namespace qm::platform
