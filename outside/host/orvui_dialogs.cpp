/*
 * Plays a file dialog without a window: DoModal first drops the previous run's result, so a
 * cancelled run leaves no stale file behind. It then passes Describe's text lines and its modal
 * kind to TakeModalAnswer and turns the answer's paths into File objects.
 */
#include "outside/host/orvui_dialogs.h"

#include "outside/host/HostTest.h"

namespace orvui {
namespace dialogs {

std::vector<std::string> OS_FileDialog::Describe(const char* what) const
{
    using orvcore::utility::ToStdString;
    std::vector<std::string> args{what, "title " + ToStdString(mTitle), "folder " + mInitial.GetFullPathUTF8(),
                                  "flags " + std::to_string(mFlags), mParent ? "parent" : "no parent"};
    for (const auto& f : mFilters)
        args.push_back("filter " + ToStdString(f.description) + "|" + ToStdString(f.extension));
    return args;
}

int OS_FileOpenDialog::DoModal()
{
    mFiles.clear();
    orvhost::ModalAnswer answer;
    orvhost::TakeModalAnswer(orvhost::kFileOpen, Describe("open"), answer);
    if (answer.result != 1)
        return 0;
    for (const auto& p : answer.paths) {
        mFiles.emplace_back(p);
        // Without the flag the loop stops after one path, so answers a and b give just a.
        if (!(GetFlags() & kAllowMultipleFiles))
            break;
    }
    return 1;
}

int OS_FileSaveAsDialog::DoModal()
{
    mFile = orvcore::filesupport::File();
    std::vector<std::string> args = Describe("save");
    args.push_back("name " + orvcore::utility::ToStdString(mDocumentName));
    orvhost::ModalAnswer answer;
    orvhost::TakeModalAnswer(orvhost::kFileSaveAs, args, answer);
    // OK without a path counts as cancelled here, while the open dialog returns 1 with an empty
    // list.
    if (answer.result != 1 || answer.paths.empty())
        return 0;
    mFile = orvcore::filesupport::File(answer.paths.front());
    return 1;
}

}  // namespace dialogs
}  // namespace orvui
