#pragma once
// The channel to the parent installer: a pair of named FIFOs under /tmp that
// carry fixed 4128-byte packets in either direction.
#include <cstddef>
#include <cstdint>

using PACKET_ID = uint32_t;

enum : PACKET_ID {
    PKT_None = 0,
    PKT_Retry = 1,
    PKT_Pause = 6,
    PKT_Resume = 7,
    PKT_Cancel = 8,
    PKT_Status = 9,
    PKT_ErrorNotice = 10,
    PKT_RestartNotice = 11,
    PKT_ExitCode = 13,
    PKT_CacheNotice = 14,
    PKT_PermissionNotice = 15,
    PKT_ResultChunk = 16,
    PKT_ResultEnd = 17,
};

// Sub-kinds of PKT_Status.
enum : uint32_t {
    STATUS_Progress = 0,
    STATUS_WorkflowProgress = 6,
    STATUS_DiskSwap = 7,
    STATUS_AuthorizationSucceeded = 8,
    STATUS_AuthorizationCancelled = 9,
};

constexpr size_t kPacketTextSize = 4096;

struct Packet {
    PACKET_ID id;
    uint16_t errorCode;
    uint16_t padding;
    uint32_t param;
    uint32_t status;
    double value1;
    double value2;
    char text[kPacketTextSize];
};
static_assert(sizeof(Packet) == 4128, "the wire record is 4128 bytes");
static_assert(offsetof(Packet, status) == 12 && offsetof(Packet, value1) == 16 && offsetof(Packet, text) == 32,
              "wire layout");

// A zeroed packet of the given kind; `text` is copied with the 4096-byte bound
// (at most 4095 characters and a NUL).
Packet MakePacket(PACKET_ID id, const char* text = nullptr);
void SetPacketText(Packet& packet, const char* text);

namespace PXRD {
// Carries its text in a fixed buffer so that throwing never allocates.
class BasicException {
public:
    explicit BasicException(const char* text);
    virtual ~BasicException() = default;
    const char* what() const { return text_; }

private:
    char text_[1024] = {};
};
}  // namespace PXRD

class MsgPipe {
public:
    ~MsgPipe() { Close(); }
    bool Close();
    // Writes the whole buffer: a write cut short by a full pipe is finished
    // within a bounded wait so the reader never sees a broken frame.
    bool Write(const void* buffer, size_t length);
    // One read of up to `length` bytes; -1 on error.
    long Read(void* buffer, size_t length);
    int fd = -1;
};

class MsgPipeException : public PXRD::BasicException {
public:
    MsgPipeException(MsgPipe& pipe, const char* text);
};

class MsgPipes {
public:
    MsgPipes() = default;
    MsgPipes(const MsgPipes&) = delete;
    MsgPipes& operator=(const MsgPipes&) = delete;
    virtual ~MsgPipes();
    // Mode 0/3: the parent's side of the deploy/updater pair; 2/4: Setup's.
    bool Init(int mode);
    virtual void Write(PACKET_ID, const void*, unsigned long) {}
    virtual PACKET_ID Read(Packet& packet);
    virtual void ReadExpected(PACKET_ID expected);

    MsgPipe readEnd;
    MsgPipe writeEnd;
    int mode = 0;
    bool initialised = false;
    uint32_t reserved = 0;
};

class IPCImpl {
public:
    static MsgPipes& Get_IPC_Instance();
    static void Terminate_IPC_Channel();
};

// Reads one packet; PKT_None (and an all-zero packet) when there is nothing.
// A packet that arrives in pieces is completed within a bounded wait.
PACKET_ID ReadPacket(MsgPipe& end, Packet& packet);

bool Open_IPC_Channel(int mode);
void Close_IPC_Channel();
void Send_IPC_Packet(Packet packet);
PACKET_ID Read_IPC_Packet(Packet& packet);

// FIFO names of the two workflows.
extern const char* const kDeployWritePath;  // Setup writes, parent reads
extern const char* const kDeployReadPath;   // parent writes, Setup reads
extern const char* const kUpdaterWritePath;
extern const char* const kUpdaterReadPath;
