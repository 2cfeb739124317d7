// Stand-in of the host's native file dialogs (orvui::dialogs). Running one
// takes the answer queued for its modal kind ("OS_FileOpenDialog",
// "OS_FileSaveAsDialog"): result 1 is OK, the answer's paths are the chosen
// files. Every run is recorded with the title, the initial folder, the
// filters and the flags.
#ifndef OUTSIDE_HOST_ORVUI_DIALOGS_H
#define OUTSIDE_HOST_ORVUI_DIALOGS_H

#include <vector>

#include "outside/host/orvcore.h"
#include "outside/host/orvui_ui.h"

namespace orvui {
namespace dialogs {

using orvcore::UTF16String;

struct FileDialogFilterInfo {
    FileDialogFilterInfo(const UTF16String& desc, const UTF16String& ext, const UTF16String& exts)
        : description(desc), extension(ext), extensions(exts)
    {
    }
    UTF16String description;
    UTF16String extension;
    UTF16String extensions;
};

class OS_FileDialog {
public:
    OS_FileDialog(ui::OS_Window* parent, const std::vector<FileDialogFilterInfo>& filters, int kind, unsigned flags)
        : mParent(parent), mFilters(filters), mKind(kind), mFlags(flags)
    {
    }
    virtual ~OS_FileDialog() = default;
    void SetTitle(const UTF16String& title) { mTitle = title; }
    const UTF16String& GetTitle() const { return mTitle; }
    void SetInitialDirectory(const orvcore::filesupport::Dir& dir) { mInitial = dir; }
    void SetInitialDirectory(const UTF16String& path) { mInitial = orvcore::filesupport::Dir(path); }
    const orvcore::filesupport::Dir& GetInitialDirectory() const { return mInitial; }
    const std::vector<FileDialogFilterInfo>& GetFilters() const { return mFilters; }
    unsigned GetFlags() const { return mFlags; }
    ui::OS_Window* GetParent() const { return mParent; }
    // Runs the dialog; 1 when the user chose, 0 when cancelled.
    virtual int DoModal() = 0;

protected:
    std::vector<std::string> Describe(const char* what) const;

private:
    ui::OS_Window* mParent;
    std::vector<FileDialogFilterInfo> mFilters;
    int mKind;
    unsigned mFlags;
    UTF16String mTitle;
    orvcore::filesupport::Dir mInitial;
};

// Flag bit 1: several files may be chosen (otherwise only the first answer
// path counts).
class OS_FileOpenDialog : public OS_FileDialog {
public:
    enum { kAllowMultipleFiles = 1 };
    using OS_FileDialog::OS_FileDialog;
    int DoModal() override;
    const std::vector<orvcore::filesupport::File>& GetFiles() const { return mFiles; }

private:
    std::vector<orvcore::filesupport::File> mFiles;
};

class OS_FileSaveAsDialog : public OS_FileDialog {
public:
    OS_FileSaveAsDialog(ui::OS_Window* parent, const std::vector<FileDialogFilterInfo>& filters, int kind,
                        const UTF16String& documentName, unsigned flags)
        : OS_FileDialog(parent, filters, kind, flags), mDocumentName(documentName)
    {
    }
    int DoModal() override;
    const orvcore::filesupport::File& GetFile() const { return mFile; }
    const UTF16String& GetDocumentName() const { return mDocumentName; }

private:
    UTF16String mDocumentName;
    orvcore::filesupport::File mFile;
};

}  // namespace dialogs
}  // namespace orvui

#endif
