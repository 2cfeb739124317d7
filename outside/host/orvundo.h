// Stand-in of the host's undo framework (orvundo): undoable actions, state
// restorers and an undo stack that runs them.
//
// Promises: an action is undone at most once before it is redone again (Undo
// and Redo on an action in the wrong state do nothing), and the stack owns
// what is pushed onto it.
#ifndef OUTSIDE_HOST_ORVUNDO_H
#define OUTSIDE_HOST_ORVUNDO_H

#include <memory>
#include <vector>

#include "outside/host/orvcore.h"

namespace orvundo {

using orvcore::UTF16String;

class Action {
public:
    Action(bool mergeable, bool dirties, const UTF16String& name)
        : mMergeable(mergeable), mDirties(dirties), mName(name)
    {
    }
    virtual ~Action() = default;
    virtual UTF16String GetActionString() const { return mName; }
    virtual UTF16String GetUndoDescription() const { return orvcore::utility::AsciiToUTF16("Undo ") + mName; }
    virtual UTF16String GetRedoDescription() const { return orvcore::utility::AsciiToUTF16("Redo ") + mName; }
    virtual void Undo();
    virtual void Redo();
    virtual bool DoStillViable() const { return true; }
    virtual void RedoSelf() = 0;
    virtual void UndoSelf() = 0;
    bool IsUndone() const { return mUndone; }
    bool IsMergeable() const { return mMergeable; }
    bool Dirties() const { return mDirties; }

private:
    bool mMergeable, mDirties;
    UTF16String mName;
    bool mUndone = false;
};

class StateRestorer {
public:
    virtual ~StateRestorer() = default;
    virtual void RestoreState() = 0;
    // Whether the other restorer's state was taken into this one.
    virtual bool MergeIn(const StateRestorer&) { return false; }
};

// Done actions and their redo list; restorers run newest first.
class UndoStack {
public:
    void Push(std::unique_ptr<Action> action);
    bool Undo();
    bool Redo();
    std::size_t UndoCount() const { return mDone.size(); }
    std::size_t RedoCount() const { return mUndone.size(); }
    void AddStateRestorer(std::unique_ptr<StateRestorer> restorer) { mRestorers.push_back(std::move(restorer)); }
    void RestoreStates();
    void Clear();

private:
    std::vector<std::unique_ptr<Action>> mDone, mUndone;
    std::vector<std::unique_ptr<StateRestorer>> mRestorers;
};

}  // namespace orvundo

#endif
