/*
 * Provides the picture memory of the workers and the BMP writer. Live pictures travel in pooled
 * mappings: Take lends one out as a shared pointer, whose deleter returns it through Give. Archive
 * pictures are copied into one fixed mapping, with a bitmap laid over it once by PrepareBitmap and
 * refilled by UpdateBitmap. PictureBytes is the common size rule: it yields 0 for a refused size,
 * and the copying functions test that before they touch memory.
 */
#include "korvan/video/vrx/picture_bitmap.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "korvan/log/package_log.h"
#include "platform/bytes.h"

namespace korvan {
namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint16_t kBmpMagic = 0x4D42;  // "BM"
constexpr std::uint16_t kBitsPerPixel = 24;

// Negative heights mark top-down bitmaps; 64 bits hold the magnitude of INT_MIN too.
std::int64_t Rows(int Height) { return Height < 0 ? -std::int64_t{Height} : Height; }

std::string Printf(const char* format, int a, int b) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// One BMP row: 3 bytes a pixel, padded to 4 bytes.
std::size_t FileStride(int Width) {
    // Rounds up to a multiple of 4: a width of 5 gives 15 bytes, padded to 16, while 432 gives
    // 1296 and needs no padding.
    return (static_cast<std::size_t>(Width) * 3 + 3) & ~std::size_t{3};
}

}  // namespace

TkvsFileMapping::TkvsFileMapping(std::size_t Size) : size_(Size) {
    void* view = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // Throwing here means the destructor never runs, so munmap is not called on MAP_FAILED.
    if (view == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
    view_ = static_cast<std::uint8_t*>(view);
}

TkvsFileMapping::~TkvsFileMapping() {
    if (munmap(view_, size_) != 0)
        LogError(0, "Cleanup UnmapViewOfFile; GetLastError = " + std::to_string(errno));
}

TkvsPictureBuffers::TkvsPictureBuffers() { free_.reserve(KeptFree); }

std::shared_ptr<std::uint8_t> TkvsPictureBuffers::Take() {
    std::unique_ptr<TkvsFileMapping> mapping;
    {
        std::lock_guard lock(lock_);
        if (!free_.empty()) {
            mapping = std::move(free_.back());
            free_.pop_back();
        }
    }
    // The system call is made outside the lock, so Give and the counters do not wait for it. The
    // count rises only once the mapping exists.
    if (!mapping) {
        mapping = std::make_unique<TkvsFileMapping>(BufSize);
        std::lock_guard lock(lock_);
        ++mapped_;
    }
    // The pool must itself be owned by a shared_ptr, or shared_from_this throws. The deleter's
    // copy of it keeps the pool alive until the last picture is let go, even when the worker has
    // gone before.
    std::uint8_t* view = mapping->View();
    // The deleter gives the mapping back, also when the shared pointer cannot be made.
    return std::shared_ptr<std::uint8_t>(
        view, [self = shared_from_this(), held = mapping.release()](std::uint8_t*) noexcept {
            self->Give(held);
        });
}

std::size_t TkvsPictureBuffers::Held() const {
    std::lock_guard lock(lock_);
    // Mappings are either free or lent out, so 4 mapped with 1 free means 3 held.
    return mapped_ - free_.size();
}

std::size_t TkvsPictureBuffers::Mapped() const {
    std::lock_guard lock(lock_);
    return mapped_;
}

void TkvsPictureBuffers::Give(TkvsFileMapping* Mapping) noexcept {
    // Unmapped after the lock is left, unless it is kept.
    std::unique_ptr<TkvsFileMapping> owned(Mapping);
    std::lock_guard lock(lock_);
    // With three free and one held, mapped_ is 4; giving that one back finds the list full, so it
    // is unmapped and mapped_ drops to 3.
    if (free_.size() < KeptFree)
        free_.push_back(std::move(owned));  // the room was reserved: this does not throw
    else
        --mapped_;
}

// The bits are borrowed: the mapping must outlive this bitmap.
TkvsDIB::TkvsDIB(int Width, int Height, std::uint8_t* MappedBits)
    : width_(Width), height_(Height), bits_(MappedBits) {}

// bits_ is taken from own_, which works because own_ is declared first. A refused size would
// allocate 0 bytes, so CreateFrameDIB checks the size beforehand.
TkvsDIB::TkvsDIB(int Width, int Height)
    : width_(Width),
      height_(Height),
      own_(std::make_unique<std::uint8_t[]>(PictureBytes(Width, Height))),
      bits_(own_.get()) {}

TkvsPicture TkvsDIB::Picture() const {
    TkvsPicture p;
    p.Width = width_;
    // The copy drops the sign: a height of -288 is reported as 288.
    p.Height = static_cast<int>(Rows(height_));
    p.Bgr.assign(bits_, bits_ + PictureBytes(width_, height_));
    return p;
}

std::size_t PictureBytes(int Width, int Height) {
    if (Width <= 0 || Height == 0) return 0;
    const auto rows = static_cast<std::uint64_t>(Rows(Height));
    // A 64-bit product of two 31-bit numbers cannot overflow.
    const auto n = static_cast<std::uint64_t>(Width) * rows * 3;
    // 1024 x 768 gives exactly BufSize and passes; 1024 x 769 gives 2362368 and is refused as 0.
    return n > BufSize ? 0 : static_cast<std::size_t>(n);
}

bool CheckPictureSize(int Width, int Height) {
    if (PictureBytes(Width, Height) != 0) return true;
    LogError(0, Printf("UpdateBitmap - wrong parameters: w=%d, h=%d", Width, Height));
    return false;
}

// The size is checked against BufSize, not against the two memory blocks, so both must hold at
// least PictureBytes of the given size.
bool UpdateBitmap(std::uint8_t* View, const std::uint8_t* Buffer, int Width, int Height) {
    if (View == nullptr || Buffer == nullptr || !CheckPictureSize(Width, Height)) return false;
    std::memcpy(View, Buffer, PictureBytes(Width, Height));
    return true;
}

std::unique_ptr<TkvsDIB> CreateFrameDIB(const std::uint8_t* Bits, const TkvsFileMapping* Section,
                                        int Width, int Height) {
    const auto n = PictureBytes(Width, Height);
    if (n == 0 || (Section && Section->Size() < n)) {
        LogError(0, "CreateDIBSection GetLastError() = " + std::to_string(EINVAL));
        return nullptr;
    }
    try {
        auto dib = Section ? std::make_unique<TkvsDIB>(Width, Height, Section->View())
                           : std::make_unique<TkvsDIB>(Width, Height);
        if (Bits) std::memcpy(dib->Bits(), Bits, n);
        return dib;
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool PrepareBitmap(const std::uint8_t* Buffer, const TkvsFileMapping& Mapping, int Width,
                   int Height, TkvsBitmap& Bitmap) {
    try {
        if (!UpdateBitmap(Mapping.View(), Buffer, Width, Height)) return false;
        // The pixels are already in the mapping, so no Bits are passed. The height is negated to
        // mark top-down rows: 288 becomes -288.
        auto dib = CreateFrameDIB(nullptr, &Mapping, Width, -Height);
        if (!dib) return false;
        // The former bitmap is replaced only once the new one exists.
        Bitmap.Handle = std::move(dib);
        return true;
    } catch (const std::exception& e) {
        LogError(0, std::string("Exception in PrepareBitmap: ") + e.what());
        return false;
    }
}

// Frees the bitmap object; a mapping beneath it stays mapped.
void ReleaseBitmap(TkvsBitmap& Bitmap) { Bitmap.Handle.reset(); }

bool SaveBitmapToFile(const std::uint8_t* Buffer, int Width, int Height,
                      const std::filesystem::path& FileName) {
    if (Buffer == nullptr || Height <= 0 || PictureBytes(Width, Height) == 0) return false;
    const auto stride = FileStride(Width);
    const auto image = static_cast<std::uint32_t>(stride * static_cast<std::size_t>(Height));
    platform::ByteWriter w;
    // The file header: magic, whole file size, reserved zeros, then the offset of the pixels, 14 +
    // 40 = 54. A 5 x 2 picture has 2 rows of 16 bytes, so its file is 54 + 32 = 86 bytes.
    w.u16le(kBmpMagic)
        .u32le(kFileHeaderSize + kInfoHeaderSize + image)
        .u32le(0)
        .u32le(kFileHeaderSize + kInfoHeaderSize);
    w.u32le(kInfoHeaderSize)
        .i32le(Width)
        .i32le(-Height)  // top-down rows
        .u16le(1)
        .u16le(kBitsPerPixel)
        .u32le(0)  // no compression
        .u32le(image)
        .i32le(0)
        .i32le(0)
        .u32le(0)
        .u32le(0);
    const auto row = static_cast<std::size_t>(Width) * 3;
    for (int y = 0; y < Height; ++y) {
        // Source rows lie without gaps, so row y starts at row * y; the padding exists only in the
        // file.
        w.bytes(std::string_view(reinterpret_cast<const char*>(Buffer) + row * y, row));
        w.zeros(stride - row);
    }
    const auto bytes = w.take();
    std::ofstream out(FileName, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream in a failed state, so this one test covers them
    // all.
    return static_cast<bool>(out.flush());
}

}  // namespace korvan
