#pragma once

// The video server client: up to 31 connection slots, the transport every request is built
// on, the alarm table and the request exports. The library's C exports forward to one
// process-wide instance; tests make their own with short time-outs.
//
// Locks, taken in this order and never the other way round:
// 1. the open lock: opening and closing slots;
// 2. an archive session's lock: every export of that session, for its whole run;
// 3. a slot's ExchangeLock: every exchange with that server, for its whole run; never two at
//    a time, so the requests that ask every server take them one after the other;
// 4. the table lock and the alarm lock: short work on shared state, never around I/O.
// A server that does not answer thus holds up only the requests routed to it.

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "vidlink/paint.h"
#include "vidlink/picture.h"
#include "vidlink/protocol.h"
#include "vidlink/server_dm.h"

namespace vidlink {

struct ClientTimings {
    // Left to the system on the original platform; 21 s is its usual connect time-out.
    std::chrono::milliseconds ConnectTimeout{21000};
    std::chrono::milliseconds SendTimeout{10000};     // a whole request
    std::chrono::milliseconds ReceiveTimeout{10000};  // each chunk of a receive
    std::chrono::milliseconds CloseDelay{200};        // before a socket is closed
    std::chrono::milliseconds PacingWindow{4000};     // bandwidth window length
    // The pause before an archive read of a slot, as long as the slot's ArchiveDelay; taken
    // outside the session's lock so that its other exports go on meanwhile. Null: sleep.
    std::function<void(std::chrono::milliseconds)> ArchivePause;
};

// Resolves a host name to an IPv4 address; 0 or a getaddrinfo error code.
using Resolver = std::function<int(const std::string& host, in_addr& address)>;
int ResolveHost(const std::string& host, in_addr& address);

struct ArchiveRead;

// A slot chosen for a request and the number of the slot's opening at the time it was chosen:
// an exchange on it finds out whether the slot has since been opened again for another server.
struct SlotRoute {
    int Slot = 0;
    std::uint64_t Generation = 0;
    explicit operator bool() const { return Slot != 0; }
};

class VrxClient {
  public:
    explicit VrxClient(const platform::Clock& clock = platform::DefaultClock(),
                       ClientTimings timings = {}, Resolver resolver = ResolveHost);
    ~VrxClient();
    VrxClient(const VrxClient&) = delete;
    VrxClient& operator=(const VrxClient&) = delete;

    const ClientTimings& Timings() const { return timings_; }
    const platform::Clock& GetClock() const { return clock_; }

    // --- Slots. Results as the exports give them.
    std::int32_t OpenServer(const char* hostName, const char* address, std::int32_t port,
                            std::int32_t bandwidthLimit, std::int32_t serialParam);
    std::int32_t CloseAll();
    // Takes only the slot's own lock, never waiting for an exchange: a slot in use is left to
    // its exchange (and to the next repair).
    std::int32_t RepairConnection(std::int32_t slot);
    std::int32_t State(std::int32_t* state, std::int32_t slot);
    // The slot object of an entry 0..31, or null. Its fields belong to its ExchangeLock.
    TServerDM* ServerDM(int index);
    int SlotCount() const { return slotCount_; }

    // --- Transport; the caller holds the slot's ExchangeLock (an exchange does) and passes a
    // slot in use.
    void StartConnection(int slot);
    void CloseConnection(int slot);
    void SetStateFromError(int slot, int err);
    // Sends the whole stream; it is kept until the next send.
    bool SendRequest(int slot, platform::ByteString stream);
    // Fills exactly length bytes; on failure the rest of the buffer is zero.
    bool ReceiveBlock(int slot, void* buffer, std::int64_t length);
    // Reads and drops length bytes, counted like a receive.
    bool DiscardBlock(int slot, std::int64_t length);
    // The slot's byte stream is out of step: connect afresh.
    void ProtocolError(int slot);
    // The bandwidth gate of live requests.
    bool LiveRequestAllowed(int slot);

    // --- Routing: a slot number, or 0 for none. The slot may change state before its lock is
    // taken; an Exchange looks again.
    int RouteBySlot(std::int32_t slot);
    // The slot's opening is read with the routing, so that a request routed before the slot was
    // closed and opened again never reaches the new server.
    SlotRoute RouteByCamera(std::int32_t camera);
    // Slots in ascending order, one at a time.
    template <typename F>
    void ForEachActiveSlot(F&& f) {
        const int count = slotCount_;
        for (int slot = 1; slot <= count; ++slot) {
            if (IsActive(slot)) f(slot);
        }
    }
    bool IsActive(int slot);

    // The header time of a request: local wall time.
    TDateTime Now() const;

    // --- Requests. Buffers are the caller's, of the record sizes in protocol.h.
    std::int32_t Data(std::uint8_t* serverData, const std::uint8_t* operatorName,
                      std::int32_t slot);
    std::int32_t WD(std::int32_t* traffic);
    std::int32_t GetAlarmInfo(std::int32_t camera, std::uint8_t* alarm);
    std::int32_t GetDMCamStatus(std::int32_t camera);
    std::int32_t SetDMCamStatus(std::int32_t camera, bool status);
    std::int32_t SetExternalEvent(std::int32_t camera, bool flag1, bool flag2,
                                  std::int32_t duration, std::int32_t value);
    std::int32_t SetExternalEvent_X(std::int32_t slot, std::int32_t value);
    std::int32_t OperatorAns(const std::uint8_t* operatorName, bool flag, std::int32_t value);
    std::int32_t GetCamsStatus(std::int32_t slot, std::uint8_t* status);
    std::int32_t SetFastDigitCam(std::int32_t camera);
    std::int32_t GetActivePoint(std::int32_t camera, void* buffer, std::int32_t capacity);
    std::int32_t AvtoDetect(const void* text, std::int32_t textLength, const std::int32_t* values,
                            std::int32_t valueCount, std::int32_t camera);

    // --- Live pictures. Every caller buffer comes with its capacity: a reply that does not fit
    // is read and dropped, and the call fails.
    // Key JPEG into data, its delta block directly behind it.
    std::int32_t GetRealAJPG(std::int32_t camera, TDateTime* time, std::uint8_t* data,
                             std::int64_t capacity, std::int32_t* deltaLength,
                             std::int32_t* jpegLength, void* extra, std::int32_t extraCapacity,
                             std::int32_t* info1, std::int32_t* info2, std::int32_t* info3);
    // count records of live_record::kSize bytes go out and come back; the cameras' blocks are
    // stored one after the other in data.
    std::int32_t GetRealSerialAJPG(std::int32_t slot, std::int32_t* count, std::uint8_t* records,
                                   std::uint8_t* data, std::int64_t capacity);

    // --- Decoded pictures; Boolean results. Only the exchange runs under its slot's lock:
    // each calling thread decodes in buffers of its own.
    bool Window_GetRealRGB(std::int32_t camera, std::uint8_t* buffer, std::int64_t capacity,
                           std::int32_t* width, std::int32_t* height, TDateTime* time);
    bool Window_PutRealCam(PaintTarget* window, std::int32_t camera, TDateTime* time);
    bool Window_PutRealStereoCam(PaintTarget* window, std::int32_t cameraA, std::int32_t cameraB,
                                 TDateTime time);
    // The decoding stages and their buffers of the calling thread, made on its first use.
    static PictureDecoder& Pictures();

    // Archive positions: written under the session's lock, read without it.
    TDateTime CurrentPosition(int session) const { return currentPosition_[session].load(); }
    void SetCurrentPosition(int session, TDateTime t) { currentPosition_[session].store(t); }

    // --- Archive sessions 0..2: every server's archive as one time line. A session outside
    // 0..2 gets the failure value without a request. Mask: one byte per camera number 0..1023.
    std::int32_t Arch_Open(std::int32_t session);
    std::int32_t Arch_Close(std::int32_t session);
    // No request and no lock; 0 for a session outside 0..2.
    TDateTime Arch_GetCurrent(std::int32_t session) const;
    std::int32_t Arch_GetInfo(std::int32_t session, TDateTime* first, TDateTime* last);
    std::int32_t Arch_FindData(std::int32_t session, TDateTime time, bool forward);
    // The picture goes to buffer; a larger one is refused and the read fails.
    std::int32_t Arch_ReadNext(std::int32_t session, std::int32_t value, std::int32_t* camera,
                               const std::uint8_t* mask, std::int32_t* extra, TDateTime* time,
                               std::uint8_t* buffer, std::int64_t capacity, std::int32_t* length);
    std::int32_t Arch_ReadPrev(std::int32_t session, std::int32_t value, std::int32_t* camera,
                               const std::uint8_t* mask, std::int32_t* extra, TDateTime* time,
                               std::uint8_t* buffer, std::int64_t capacity, std::int32_t* length);
    // The key picture and its delta block, each into its own buffer.
    std::int32_t Arch_ReadNextAJPG(std::int32_t session, std::int32_t value, std::int32_t* camera,
                                   const std::uint8_t* mask, std::int32_t* extra, TDateTime* time,
                                   std::uint8_t* deltaBuffer, std::int64_t deltaCapacity,
                                   std::int32_t* deltaLength, std::uint8_t* pictureBuffer,
                                   std::int64_t pictureCapacity, std::int32_t* pictureLength);
    std::int32_t Arch_ReadPrevAJPG(std::int32_t session, std::int32_t value, std::int32_t* camera,
                                   const std::uint8_t* mask, std::int32_t* extra, TDateTime* time,
                                   std::uint8_t* deltaBuffer, std::int64_t deltaCapacity,
                                   std::int32_t* deltaLength, std::uint8_t* pictureBuffer,
                                   std::int64_t pictureCapacity, std::int32_t* pictureLength);

    // --- Decoded archive pictures on session 0: 1 a picture, 0 none (or it did not decode),
    // -1 the read failed.
    std::int32_t Window_Arch_ReadNextRGB(std::int32_t value, std::int32_t* camera,
                                         std::uint8_t* buffer, std::int64_t capacity,
                                         std::int32_t* width, std::int32_t* height,
                                         TDateTime* time);
    std::int32_t Window_Arch_ReadPrevRGB(std::int32_t value, std::int32_t* camera,
                                         std::uint8_t* buffer, std::int64_t capacity,
                                         std::int32_t* width, std::int32_t* height,
                                         TDateTime* time);
    bool Window_BeginUseArch();
    std::int32_t Window_EndUseArch();
    std::int32_t Window_PutArchCam(PaintTarget* window, std::int32_t camera, bool forward,
                                   bool seek, TDateTime* time);

    // --- Configuration, schedules, event log, PTZ, actions and audio. Blocks to send come with
    // their lengths (a negative length, or a positive one without data, is refused); blocks to
    // store come with their capacities and are cut to them. Reads that fail leave their
    // outputs empty.
    std::int32_t BeginCamSet(std::int32_t slot);
    std::int32_t EndCamSet(std::int32_t slot);
    // Byte blocks: capacity in, bytes stored out. Texts: cut to capacity - 1 and terminated.
    std::int32_t ReadShedule(std::int32_t slot, void* block1, std::int32_t* capacity1, void* block2,
                             std::int32_t* capacity2, void* block3, std::int32_t* capacity3,
                             char* text1, std::int32_t capacity4, char* text2,
                             std::int32_t capacity5, char* text3, std::int32_t capacity6);
    std::int32_t WriteShedule(std::int32_t slot, const void* block1, std::int32_t length1,
                              const void* block2, std::int32_t length2, const void* block3,
                              std::int32_t length3, const void* text1, std::int32_t length4,
                              const void* text2, std::int32_t length5, const void* text3,
                              std::int32_t length6);
    std::int32_t ReadConfig(std::int32_t slot, const void* name, std::int32_t nameLength,
                            void* buffer, std::int32_t capacity);
    std::int32_t WriteConfig(std::int32_t slot, const void* name, std::int32_t nameLength,
                             const void* data, std::int32_t dataLength);
    std::int32_t GetRunConfig(std::int32_t slot, char* text, std::int32_t capacity);
    std::int32_t DeleteConfig(std::int32_t slot, const void* name, std::int32_t nameLength);
    // length: capacity in, bytes stored out.
    std::int32_t ReadCamProgram(std::int32_t slot, const void* name, std::int32_t nameLength,
                                void* buffer, std::int32_t* length);
    std::int32_t WriteCamProgram(std::int32_t slot, const void* name, std::int32_t nameLength,
                                 const void* data, std::int32_t dataLength);
    std::int32_t ReadCamCruise(std::int32_t camera, void* buffer, std::int32_t* length);
    std::int32_t WriteCamCruiseCurrent(std::int32_t camera, std::int32_t cruise);
    // The whole name or nothing: a longer one is refused.
    std::int32_t ReadCamName(std::int32_t slot, std::int32_t camera, void* buffer,
                             std::int64_t capacity, std::int32_t* length);
    std::int32_t ReadCamCurrentParam(std::int32_t slot, std::int32_t camera, void* buffer,
                                     std::int32_t capacity);
    std::int32_t WriteCamParamToCurrentConfig(std::int32_t slot, std::int32_t camera,
                                              const void* data, std::int32_t length);
    std::int32_t ProtocolItemCount(std::int32_t slot);
    std::int32_t ProtocolGetStartItem(std::int32_t slot);
    std::int32_t ProtocolReadIndex(std::int32_t slot, const std::int32_t* index,
                                   std::int32_t* value);
    std::int32_t ProtocolRead(std::int32_t slot, const std::int32_t* index, void* buffer,
                              std::int32_t capacity);
    // params: 16 bytes.
    std::int32_t VrxCamTele(std::int32_t slot, std::int32_t camera, std::int32_t function,
                            const std::uint8_t* params);
    std::int32_t ExtPultSwitchCam(std::int32_t slot, std::int32_t camera);
    std::int32_t SetPointOfInterest(std::int32_t camera, std::int32_t value1, std::int32_t value2);
    std::int32_t SetOperator(std::int32_t camera, std::int32_t value1, std::int32_t value2);
    // actions: kActionRecordMax records of kActionRecordSize bytes. 1 when any was stored.
    std::int32_t GetHandleActionEnabled(std::uint8_t* actions);
    std::int32_t Action(std::int32_t slot, std::int32_t value);
    std::int32_t AudioData(std::int32_t* a, std::int32_t* b, std::int32_t slot);
    std::int32_t AudioOpenChanStart(std::int32_t channel, std::int32_t slot);
    std::int32_t AudioOpenChanStop(std::int32_t channel, std::int32_t slot);
    // The whole block or nothing: a longer one is refused.
    std::int32_t AudioOpenChanGetData(std::int32_t slot, TDateTime* time, void* buffer,
                                      std::int64_t capacity, std::int32_t* length);
    std::int32_t AudioArchOpen(std::int32_t slot);
    std::int32_t AudioArchFindData(std::int32_t slot, TDateTime time, TDateTime* found);
    std::int32_t AudioArchReadNext(std::int32_t slot, std::int32_t value, TDateTime* time,
                                   void* buffer, std::int64_t capacity, std::int32_t* length);
    std::int32_t AudioArchClose(std::int32_t slot);

  private:
    // Among the active slots with pictures in the session, the one whose next picture comes
    // first in the direction; 0 for none.
    int ChooseArchiveSlot(int session, bool forward);
    // Waits the chosen slot's ArchiveDelay; the caller holds no lock.
    void PauseBeforeArchiveRead(int session, bool forward);
    // One archive read after the pause; the caller holds the session's lock.
    std::int32_t ReadArchive(ArchiveRead& r);
    std::int32_t ReadArchiveExport(ArchiveRead& r);
    std::int32_t WindowArchiveRead(bool forward, std::int32_t value, std::int32_t* camera,
                                   std::uint8_t* buffer, std::int64_t capacity, std::int32_t* width,
                                   std::int32_t* height, TDateTime* time);
    // Reads archive session 0 into the decoder's buffers under the session's lock, then decodes
    // it outside: 1 decoded, 0 no picture or not decodable, -1 the read failed. mask: one byte
    // per camera number.
    std::int32_t FetchArchivePicture(bool forward, std::int32_t value, std::int32_t* camera,
                                     const std::uint8_t* mask, TDateTime* time, std::int32_t& width,
                                     std::int32_t& height);

    // The slot object of a slot in use, without the table lock.
    TServerDM& Dm(int slot) { return *slots_[static_cast<std::size_t>(slot)]; }
    std::mutex& SessionLock(int session) {
        return sessionLocks_[static_cast<std::size_t>(session)];
    }
    bool ReceiveInto(int slot, std::uint8_t* buffer, std::int64_t length, bool discard);
    void PacingStep(TServerDM& s);
    void ApplyReconnectionRule(int slot);
    // Copies one poll's records into the table.
    void StoreAlarms(std::int32_t first, std::int32_t count, const std::uint8_t* records);
    // Fetches the camera's live picture under its slot's lock and decodes it outside it, into
    // bgr (capacity bytes) or else the calling thread's BGR picture.
    bool FetchLivePicture(std::int32_t camera, TDateTime& time, std::int32_t& width,
                          std::int32_t& height, std::uint8_t* bgr = nullptr,
                          std::size_t capacity = 0);
    // Hands a BGR picture of the decoder to the target, rows repacked as a bitmap's.
    bool PaintPicture(PaintTarget& window, const std::uint8_t* bgr, std::int32_t width,
                      std::int32_t height);

    const platform::Clock& clock_;
    const ClientTimings timings_;
    const Resolver resolver_;

    // Serialises OpenServer and CloseAll; may wait for a slot's exchange to end.
    std::mutex openLock_;
    // Entries are made under it and then never change; routing reads every slot's ServerData
    // under it, and Data writes it holding both this and the slot's ExchangeLock.
    std::mutex tableLock_;
    std::array<std::unique_ptr<TServerDM>, kMaxSlots + 1> slots_;
    // Raised only once its slot is set up, so that nobody sees a slot half opened.
    std::atomic<int> slotCount_{0};
    // Whoever reads or positions a session holds its lock: reads choose their server from
    // every slot's NextFrameTime and HasFrames of the session.
    std::array<std::mutex, kArchiveSessions> sessionLocks_;

    // One TCamAlarmData per camera; its own lock so that readers never see half a record.
    mutable std::mutex alarmLock_;
    std::vector<std::uint8_t> alarmTable_;

    std::array<std::atomic<TDateTime>, kArchiveSessions> currentPosition_{};
};

}  // namespace vidlink
