// Cross-process locks: real System V semaphore sets, real child processes.

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>

#include <zlib.h>
#include <chrono>
#include <functional>
#include <memory>
#include <set>

#include "TestSupport.h"
#include "bootstrapper/support/VLBLock.h"
#include "setup/platform/NamedLock.h"

namespace {

// On Linux the program must define semctl's fourth argument itself. Here it carries the value for
// SETVAL through val.
union SemArg {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

// Identifiers of our own for sets the tests may create and remove at will.
// ftok keeps only the low byte, so these pick bytes the system's locks do not
// use (0x5a, 0xa8, 0x61, 0x53, 0x9b).
constexpr std::uint32_t kTestDeploymentId = 0x7E57D1E1;
// The low byte 0xE2 differs from 0xE1 of the deployment identifier above. ftok therefore gives the
// two fixtures different keys, and neither removes the other's set.
constexpr std::uint32_t kTestCountingId = 0x7E57C0E2;

// The folder must be the one the locks use for scope 0. Otherwise the tests would look at a
// different set from the one the lock made.
key_t TmpKey(std::uint32_t id)
{
    return ftok("/tmp", static_cast<int>(id));
}

// Looks the set up with a size of 0 and no IPC_CREAT, so a missing set gives -1 and is not created
// on the way. IPC_RMID takes effect at once, even while other processes still use the set.
void RemoveSet(key_t key)
{
    const int id = semget(key, 0, 0);
    if (id != -1)
        semctl(id, 0, IPC_RMID);
}

// Answers the set's identifier, or -1 when there is none. Comparing identifiers also shows whether
// a set was replaced, because a set made anew under the same key gets another identifier.
int SetAt(key_t key)
{
    return semget(key, 0, 0);
}

// A semaphore's value cannot be negative, so -1 can only mean that the set is missing or semctl
// failed. Reading with GETVAL performs no operation on the semaphore.
int Value(key_t key, int semNum)
{
    const int id = SetAt(key);
    return id == -1 ? -1 : semctl(id, semNum, GETVAL);
}

// The CRC-32 of zlib and ISO-HDLC, written out bit by bit.
std::uint32_t ReferenceCrc32(const std::string& text)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    // The bytes must be unsigned. A signed char above 0x7F would be sign-extended and would
    // disturb the upper 24 bits of the register in the XOR.
    for (unsigned char byte : text) {
        crc ^= byte;
        // This is the reflected form: bits leave at the low end, and the polynomial 0xEDB88320 is
        // mixed in when the bit shifted out was 1. A register of 1 becomes 0xEDB88320 after one
        // step, and a register of 2 becomes 1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Starts a child that tries the lock with this identifier and tells it to go at once. The caller
// must read the answer, "held" or "busy", before relying on the state of the lock.
std::unique_ptr<TestChild> StartDeploymentHolder(std::uint32_t id)
{
    auto child = std::make_unique<TestChild>(std::vector<std::string>{kHelper, "deployment", std::to_string(id)});
    child->send("go");
    return child;
}

// System V sets outlive the processes that made them. The set is removed before each test as well
// as after, so that one left by an aborted run cannot change the result.
class DeploymentLockTest : public ::testing::Test {
protected:
    void SetUp() override { RemoveSet(TmpKey(kTestDeploymentId)); }
    void TearDown() override { RemoveSet(TmpKey(kTestDeploymentId)); }
};

// The same clean-up as above, for the counting lock's key. The tests for scope 1 use a key made
// from another folder and so do their own.
class CountingLockTest : public ::testing::Test {
protected:
    void SetUp() override { RemoveSet(TmpKey(kTestCountingId)); }
    void TearDown() override { RemoveSet(TmpKey(kTestCountingId)); }
};

}  // namespace

TEST(LockIdentifiers, DeploymentLockIsCrc32OfSetupLockName)
{
    // Checked twice, against a separate calculation and against a fixed number. The number pins
    // the identifier itself, since programs that computed different ones would no longer exclude
    // each other.
    EXPECT_EQ(DeploymentLockId(), ReferenceCrc32("QAR3NSetupLock"));
    EXPECT_EQ(DeploymentLockId(), 0x8528755Au);
    EXPECT_EQ(LockIdentifierForName(""), 0u);
    EXPECT_EQ(LockIdentifierForName("123456789"), 0xCBF43926u);  // the standard check value
}

TEST(LockIdentifiers, SystemLocksMeetOnDistinctKeys)
{
    // ftok folds the identifier; two of the system's locks must not collapse
    // into one semaphore set, or taking one would block the other.
    const std::uint32_t ids[] = {DeploymentLockId(), BootstrapperLockId, GlobalNonDeploymentWorkflowLockId,
                                 NotifierInstanceLockId};
    // A set drops duplicates, so its size equals the number of identifiers only if all the keys
    // differ.
    std::set<key_t> keys;
    for (std::uint32_t id : ids) {
        const key_t key = TmpKey(id);
        // Without this check, several failed ftok calls would all insert -1 and look like a
        // collision of real keys.
        ASSERT_NE(key, -1);
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), std::size(ids));
}

TEST(DeploymentLock, SetupSeesItHeldAndTheReverse)
{
    // The real deployment lock, shared with Setup's single-instance lock.
    {
        // First direction: a child holds the lock through the bootstrapper's class, and Setup's
        // class must see it. The scope ends the holder before the second half, where Setup's side
        // has to be able to take the lock.
        auto holder = StartDeploymentHolder(DeploymentLockId());
        ASSERT_EQ(holder->readLine(), "held");
        EXPECT_TRUE(NamedLock::IsLockedElsewhere(kDeploymentLockName));
        std::shared_ptr<NamedLock> setupLock;
        EXPECT_FALSE(NamedLock::TryCreate(kDeploymentLockName, setupLock));
        VLBSystemLevelDeploymentLock other(DeploymentLockId());
        EXPECT_TRUE(other.isLocked());
    }
    {
        // The reverse direction: the child takes the lock by name through Setup's class, and the
        // bootstrapper's class has to find the same semaphore by its identifier.
        TestChild setup({kHelper, "setup-named", kDeploymentLockName});
        ASSERT_EQ(setup.readLine(), "held");
        VLBSystemLevelDeploymentLock lock(DeploymentLockId());
        EXPECT_TRUE(lock.isLocked());
        EXPECT_FALSE(lock.lock());
        // A failed attempt must not leave the object believing that it holds the lock, or a later
        // unlock would free a semaphore that belongs to Setup.
        EXPECT_FALSE(lock.isHeld());
        setup.closeInput();
        EXPECT_EQ(setup.wait(), 0);
        // Setup gone: the lock is free again with no clean-up.
        EXPECT_TRUE(lock.lock());
        // The holder is now this very process, through the other class. That still counts as
        // locked elsewhere for a question asked through NamedLock.
        EXPECT_TRUE(NamedLock::IsLockedElsewhere(kDeploymentLockName));
    }
}

TEST(DeploymentLock, KilledBootstrapperLeavesBothLocksFree)
{
    for (std::uint32_t id : {BootstrapperLockId, DeploymentLockId()}) {
        auto holder = StartDeploymentHolder(id);
        ASSERT_EQ(holder->readLine(), "held");
        VLBSystemLevelDeploymentLock lock(id);
        EXPECT_FALSE(lock.lock());
        // A killed child runs no clean-up code, so its semaphore has to come back through the
        // kernel, as System V undo does. The next check does not retry and relies on the child
        // being gone when killHard returns.
        holder->killHard();
        EXPECT_FALSE(lock.isLocked());
        EXPECT_TRUE(lock.lock());
    }
}

TEST_F(DeploymentLockTest, UnlockWhenNotHeldTouchesNothing)
{
    VLBSystemLevelDeploymentLock lock(kTestDeploymentId);
    // Giving back a lock that was not taken counts as success. It must not create the set merely
    // to find that out.
    EXPECT_TRUE(lock.unlock());
    EXPECT_EQ(SetAt(TmpKey(kTestDeploymentId)), -1) << "unlock made a set";

    ASSERT_TRUE(lock.lock());
    EXPECT_TRUE(lock.lock()) << "a holder taking again still holds";
    // Value 0 means taken and 1 means free. The second lock() must answer true without operating
    // on the semaphore again, since it would otherwise wait for its own hold.
    EXPECT_EQ(Value(TmpKey(kTestDeploymentId), 0), 0);
    EXPECT_TRUE(lock.unlock());
    EXPECT_TRUE(lock.unlock());
    // A second give-back must not free the semaphore twice (two holders).
    EXPECT_EQ(Value(TmpKey(kTestDeploymentId), 0), 1);
}

TEST_F(DeploymentLockTest, IsLockedNeverReleasesTheHolder)
{
    VLBSystemLevelDeploymentLock lock(kTestDeploymentId);
    EXPECT_FALSE(lock.isLocked()) << "no set yet";
    ASSERT_TRUE(lock.lock());
    // isLocked asks whether somebody else holds the lock, so the holder itself gets false. Use
    // isHeld for the object's own state.
    EXPECT_FALSE(lock.isLocked());
    EXPECT_TRUE(lock.isHeld());
    // Asks from another process, because only that shows that the isLocked call above left the
    // semaphore taken.
    auto other = StartDeploymentHolder(kTestDeploymentId);
    EXPECT_EQ(other->readLine(), "busy");
}

TEST_F(DeploymentLockTest, HolderUnlockLetsAnotherProcessTakeIt)
{
    auto first = StartDeploymentHolder(kTestDeploymentId);
    ASSERT_EQ(first->readLine(), "held");
    VLBSystemLevelDeploymentLock lock(kTestDeploymentId);
    EXPECT_TRUE(lock.isLocked());
    first->send("unlock");
    // The reply must be read before the next check. The child gives the lock back in its own time,
    // and without the wait the result would depend on scheduling.
    ASSERT_EQ(first->readLine(), "unlocked");
    EXPECT_FALSE(lock.isLocked());
    EXPECT_TRUE(lock.lock());
}

TEST_F(DeploymentLockTest, RacingCreatorsNeverBothHoldIt)
{
    constexpr int kProcesses = 8;
    for (int round = 0; round < 6; ++round) {
        // Each round starts without a set, so the children race to create and initialise it and
        // not only to take it.
        RemoveSet(TmpKey(kTestDeploymentId));
        std::vector<std::unique_ptr<TestChild>> children;
        for (int i = 0; i < kProcesses; ++i)
            children.push_back(std::make_unique<TestChild>(
                std::vector<std::string>{kHelper, "deployment", std::to_string(kTestDeploymentId)}));
        // All children are started before the first "go", so that their attempts overlap. Sending
        // it inside the loop above would let early children finish before later ones exist.
        for (auto& child : children)
            child->send("go");
        int held = 0;
        for (auto& child : children) {
            const std::optional<std::string> answer = child->readLine();
            ASSERT_TRUE(answer.has_value());
            held += *answer == "held";
        }
        // Two winners would mean that a second creator reset or replaced the semaphore after the
        // first had taken it. No winner would mean that the racers shut each other out. The winner
        // is still alive here, so the value below is 0.
        EXPECT_EQ(held, 1) << "round " << round;
        EXPECT_EQ(Value(TmpKey(kTestDeploymentId), 0), 0);
    }
}

TEST_F(DeploymentLockTest, SetLeftUninitialisedByADeadCreatorIsReplaced)
{
    // A creator that died between making the set and initialising it.
    ASSERT_NE(semget(TmpKey(kTestDeploymentId), 1, IPC_CREAT | IPC_EXCL | 0666), -1);
    VLBSystemLevelDeploymentLock lock(kTestDeploymentId);
    // On Linux a new semaphore starts at 0, which looks just like a held lock. The lock must tell
    // this abandoned set from a held one, or it would stay blocked for good.
    EXPECT_TRUE(lock.lock());
    auto other = StartDeploymentHolder(kTestDeploymentId);
    // The other process must find the replacement under the same key. If it made another set of
    // its own, it would answer "held".
    EXPECT_EQ(other->readLine(), "busy");
}

// A program that makes the set as the shared protocol's first form does
// (create, then SETVAL 1) and never operates on it leaves a free set: both
// programs take that very set at once instead of waiting for it and
// replacing it.
TEST_F(DeploymentLockTest, SetFreedWithSetValueIsTakenAsItIs)
{
    const key_t key = TmpKey(kTestDeploymentId);
    // One taker for each program's lock class. Both give the lock back before they return, the
    // second when its shared pointer goes out of scope, so the value must be 1 again afterwards.
    const std::function<bool()> takers[] = {
        [] {
            VLBSystemLevelDeploymentLock lock(kTestDeploymentId);
            return lock.lock() && lock.unlock();
        },
        [] {
            std::shared_ptr<UnNamedLock> lock;
            return UnNamedLock::TryCreate(static_cast<int>(kTestDeploymentId), lock);
        },
    };
    for (const auto& take : takers) {
        RemoveSet(key);
        const int made = semget(key, 1, IPC_CREAT | 0666);
        ASSERT_NE(made, -1);
        SemArg one{};
        one.val = 1;
        // SETVAL does not count as a semaphore operation, so the set's last-operation time stays
        // 0, as in the abandoned set of the test before. Only the value 1 tells the two apart.
        ASSERT_EQ(semctl(made, 0, SETVAL, one), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(take());
        // The limit catches a taker that first waits for the creator to finish and only then takes
        // the free set.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_EQ(SetAt(key), made) << "the set was replaced";
        EXPECT_EQ(Value(key, 0), 1);
    }
}

TEST_F(CountingLockTest, NewSetHas255FreeSlotsAndLastObjectRemovesIt)
{
    const key_t key = TmpKey(kTestCountingId);
    {
        // Semaphore 0 counts the free slots and semaphore 1 the attached objects. The last
        // argument is the scope: 0 puts the key on /tmp, 1 on the console user's home folder.
        VLBSemaphoreLock lock(kTestCountingId, kWorkflowLockSlots, 0);
        ASSERT_FALSE(lock.isInert());
        EXPECT_EQ(Value(key, 0), 255);
        EXPECT_EQ(Value(key, 1), 1);
        EXPECT_FALSE(lock.isLocked());
        {
            VLBSemaphoreLock second(kTestCountingId, kWorkflowLockSlots, 0);
            EXPECT_EQ(Value(key, 1), 2);
        }
        EXPECT_NE(SetAt(key), -1) << "removed while still attached";
    }
    EXPECT_EQ(SetAt(key), -1);

    // Afresh, with the slot count.
    VLBSemaphoreLock again(kTestCountingId, kWorkflowLockSlots, 0);
    EXPECT_EQ(Value(key, 0), 255);
}

TEST_F(CountingLockTest, SlotHeldElsewhereUntilGivenBackOrHolderDies)
{
    // The probe stays attached for the whole test. It keeps the set alive when a child leaves, and
    // so the attachment count goes back to 1 and not to a removed set.
    VLBSemaphoreLock probe(kTestCountingId, kWorkflowLockSlots, 0);
    ASSERT_FALSE(probe.isInert());

    TestChild giver({kHelper, "slot", std::to_string(kTestCountingId), "0"});
    giver.send("go");
    ASSERT_EQ(giver.readLine(), "held");
    EXPECT_TRUE(probe.isLocked());
    giver.send("unlock");
    ASSERT_EQ(giver.readLine(), "unlocked");
    EXPECT_FALSE(probe.isLocked());
    giver.closeInput();
    EXPECT_EQ(giver.wait(), 0);
    EXPECT_EQ(Value(TmpKey(kTestCountingId), 1), 1) << "the giver detached on exit";

    TestChild dier({kHelper, "slot", std::to_string(kTestCountingId), "0"});
    dier.send("go");
    ASSERT_EQ(dier.readLine(), "held");
    EXPECT_TRUE(probe.isLocked());
    dier.killHard();
    // Both counts must recover from a kill: the slot, checked here, and the attachment, checked
    // below. A lost attachment would keep the set from being removed by the last object.
    EXPECT_FALSE(probe.isLocked());
    EXPECT_EQ(Value(TmpKey(kTestCountingId), 1), 1) << "the dead holder is detached";
}

TEST_F(CountingLockTest, RacingCreatorsLoseNoSlot)
{
    constexpr int kProcesses = 8;
    for (int round = 0; round < 4; ++round) {
        RemoveSet(TmpKey(kTestCountingId));
        std::vector<std::unique_ptr<TestChild>> children;
        for (int i = 0; i < kProcesses; ++i)
            children.push_back(std::make_unique<TestChild>(
                std::vector<std::string>{kHelper, "slot", std::to_string(kTestCountingId), "0"}));
        for (auto& child : children)
            child->send("go");
        for (auto& child : children)
            ASSERT_EQ(child->readLine(), "held");
        // With 8 holders, 255 - 8 = 247 slots must be free. A creator that initialised the set
        // late would overwrite slots already taken and leave a larger number.
        EXPECT_EQ(Value(TmpKey(kTestCountingId), 0), 255 - kProcesses) << "round " << round;
        EXPECT_EQ(Value(TmpKey(kTestCountingId), 1), kProcesses);
        // All inputs are closed before the first wait, so that the children detach at about the
        // same time and race for the removal of the set too.
        for (auto& child : children)
            child->closeInput();
        for (auto& child : children)
            EXPECT_EQ(child->wait(), 0);
        EXPECT_EQ(SetAt(TmpKey(kTestCountingId)), -1) << "the last one out removes the set";
    }
}

TEST_F(CountingLockTest, TakesAndGivesBackSlots)
{
    VLBSemaphoreLock lock(kTestCountingId, 2, 0);
    ASSERT_FALSE(lock.isInert());
    EXPECT_TRUE(lock.unlock()) << "nothing held";
    EXPECT_TRUE(lock.lock());
    // Here the object's own slot counts as locked, unlike the deployment lock, which answers false
    // to its holder.
    EXPECT_TRUE(lock.isLocked());
    // Each lock() takes another slot, unlike the deployment lock, where a repeated lock() changes
    // nothing. With 2 slots the third call fails, and one unlock brings the value from 0 to 1.
    EXPECT_TRUE(lock.lock());
    EXPECT_FALSE(lock.lock()) << "both slots taken";
    EXPECT_TRUE(lock.unlock());
    EXPECT_EQ(Value(TmpKey(kTestCountingId), 0), 1);
}

TEST(CountingLock, ScopeOneIsKeyedByTheConsoleUsersHome)
{
    DaemonAtConsole daemon;
    ASSERT_FALSE(daemon.home.empty());

    // The same identifier as in scope 0, but the home folder gives another key. The fixture's
    // clean-up does not cover it, so the test removes any old set itself.
    const key_t key = ftok(daemon.home.c_str(), static_cast<int>(kTestCountingId));
    ASSERT_NE(key, -1);
    RemoveSet(key);
    {
        VLBSemaphoreLock lock(kTestCountingId, kWorkflowLockSlots, 1);
        ASSERT_FALSE(lock.isInert());
        EXPECT_EQ(Value(key, 0), 255);
    }
    EXPECT_EQ(SetAt(key), -1);
}

TEST(CountingLock, UnusableKeyMakesItInert)
{
    // The home folder does not exist under this root: ftok cannot key it.
    DaemonAtConsole daemon(false);
    VLBSemaphoreLock lock(kTestCountingId, kWorkflowLockSlots, 1);
    // An inert lock has no set behind it: it reports not locked, cannot be taken, and accepts an
    // unlock because nothing is held.
    EXPECT_TRUE(lock.isInert());
    EXPECT_FALSE(lock.isLocked());
    EXPECT_FALSE(lock.lock());
    EXPECT_TRUE(lock.unlock()) << "nothing held";

    // A count of 0 slots also makes the lock inert, even though scope 0 has a usable key.
    VLBSemaphoreLock noSlots(kTestCountingId, 0, 0);
    EXPECT_TRUE(noSlots.isInert());
}

TEST(LogFileLockTest, RacingOpenersLeaveOneFreeMutex)
{
    TempDir home;
    const key_t key = ftok(home.path().c_str(), static_cast<int>(LogFileLockProjectId));
    ASSERT_NE(key, -1);
    // ftok uses the folder's inode number, which may be used again after an earlier folder is
    // deleted. An old set could therefore already lie under the new folder's key.
    RemoveSet(key);
    constexpr int kProcesses = 8;
    std::vector<std::unique_ptr<TestChild>> children;
    for (int i = 0; i < kProcesses; ++i)
        children.push_back(std::make_unique<TestChild>(std::vector<std::string>{kHelper, "logmutex", home.path()}));
    for (auto& child : children)
        child->send("go");
    for (auto& child : children)
        ASSERT_EQ(child->readLine(), "open");
    // The order is the reverse of the counting lock's: here semaphore 0 counts the attached
    // processes and semaphore 1 is the mutex. A count of 2 in the mutex would let two writers in
    // at once.
    EXPECT_EQ(Value(key, 0), kProcesses) << "attached";
    EXPECT_EQ(Value(key, 1), 1) << "the mutex must never count 2";

    for (auto& child : children) {
        child->send("close");
        EXPECT_EQ(child->readLine(), "closed");
    }
    EXPECT_EQ(SetAt(key), -1) << "the last one out removes the set";
}

TEST(LogFileLockTest, BoundedWaitAndHolderDeath)
{
    TempDir home;
    LogFileLock lock;
    ASSERT_TRUE(lock.open(home.path(), LogFileLockProjectId));
    EXPECT_TRUE(lock.unlock()) << "nothing held";

    TestChild holder({kHelper, "logmutex-hold", home.path()});
    holder.send("go");
    ASSERT_EQ(holder.readLine(), "held");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock.lock(std::chrono::milliseconds(200)));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower limit lies below the 200 ms asked for to allow for timer tolerance, yet still
    // shows that the lock waited. The upper limit shows that the wait is bounded.
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::seconds(2));

    holder.killHard();
    EXPECT_TRUE(lock.lock(std::chrono::milliseconds(200))) << "the dead holder's mutex came back";
    EXPECT_TRUE(lock.unlock());
    EXPECT_TRUE(lock.close());
    EXPECT_TRUE(lock.close()) << "closing twice detaches once";
    // A closed lock must refuse at once or within its wait, since it is no longer attached to a
    // set.
    EXPECT_FALSE(lock.lock(std::chrono::milliseconds(10))) << "closed";
}
