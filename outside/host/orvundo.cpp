/*
 * Keeps done and undone actions in two lists, newest at the back, and moves ownership between them
 * as they are undone and redone. A push empties the undone list.
 */
#include "outside/host/orvundo.h"

namespace orvundo {

void Action::Undo()
{
    if (mUndone)
        return;
    UndoSelf();
    mUndone = true;
}

void Action::Redo()
{
    if (!mUndone)
        return;
    RedoSelf();
    mUndone = false;
}

void UndoStack::Push(std::unique_ptr<Action> action)
{
    if (!action)
        return;
    mDone.push_back(std::move(action));
    mUndone.clear();
}

bool UndoStack::Undo()
{
    // Actions that are no longer viable are destroyed without being undone, until a viable one is
    // at the back or none is left.
    while (!mDone.empty() && !mDone.back()->DoStillViable())
        mDone.pop_back();
    if (mDone.empty())
        return false;
    mDone.back()->Undo();
    mUndone.push_back(std::move(mDone.back()));
    mDone.pop_back();
    return true;
}

bool UndoStack::Redo()
{
    if (mUndone.empty())
        return false;
    mUndone.back()->Redo();
    mDone.push_back(std::move(mUndone.back()));
    mUndone.pop_back();
    return true;
}

void UndoStack::RestoreStates()
{
    for (auto it = mRestorers.rbegin(); it != mRestorers.rend(); ++it)
        (*it)->RestoreState();
}

void UndoStack::Clear()
{
    mDone.clear();
    mUndone.clear();
    mRestorers.clear();
}

}  // namespace orvundo
