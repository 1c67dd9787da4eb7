#pragma once

// Pictures of the Vrx workers in memory: an anonymous mapping that holds one decoded picture, a
// device-independent bitmap over it (or over bits of its own), and the 24-bit BMP file of a
// picture. Pictures are 3 bytes (blue, green, red) per pixel, rows top-down without gaps.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "korvan/video/picture.h"
#include "platform/export.h"

namespace korvan {

// The size of every picture buffer and mapping: 1024 x 768 x 3.
inline constexpr std::size_t BufSize = 2359296;

// An anonymous shared mapping, read-write, committed; unmapped when freed.
class KV_EXPORT TkvsFileMapping {
  public:
    // Throws std::system_error when the system refuses it.
    explicit TkvsFileMapping(std::size_t Size);
    ~TkvsFileMapping();
    TkvsFileMapping(const TkvsFileMapping&) = delete;
    TkvsFileMapping& operator=(const TkvsFileMapping&) = delete;

    std::uint8_t* View() const { return view_; }
    std::size_t Size() const { return size_; }

  private:
    std::uint8_t* view_ = nullptr;
    std::size_t size_ = 0;
};

// The picture buffers of a live worker: mappings of BufSize that come back when the last holder
// of a picture lets it go, so that each picture is decoded straight into memory that is handed
// on, and a new one reuses mapped memory instead of faulting in fresh pages. At most KeptFree
// come back; the others are unmapped.
class KV_EXPORT TkvsPictureBuffers : public std::enable_shared_from_this<TkvsPictureBuffers> {
  public:
    // The one being fetched into, the one waiting to be shown, the one on show.
    static constexpr std::size_t KeptFree = 3;

    TkvsPictureBuffers();
    // A free buffer, or a new mapping while all are held. Throws std::system_error when the
    // system refuses one.
    std::shared_ptr<std::uint8_t> Take();
    // Buffers taken and not let go yet.
    std::size_t Held() const;
    // Buffers mapped, held or free.
    std::size_t Mapped() const;

  private:
    void Give(TkvsFileMapping* Mapping) noexcept;

    mutable std::mutex lock_;
    std::vector<std::unique_ptr<TkvsFileMapping>> free_;
    std::size_t mapped_ = 0;
};

// A bitmap of Width x |Height| pixels at 24 bits, rows without gaps; a negative Height means
// top-down rows. Its bits are the mapping it was made over, or its own.
class KV_EXPORT TkvsDIB {
  public:
    TkvsDIB(int Width, int Height, std::uint8_t* MappedBits);
    TkvsDIB(int Width, int Height);
    TkvsDIB(const TkvsDIB&) = delete;
    TkvsDIB& operator=(const TkvsDIB&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    std::uint8_t* Bits() const { return bits_; }
    // An owning copy of the pixels, top row first.
    TkvsPicture Picture() const;

  private:
    int width_;
    int height_;
    std::unique_ptr<std::uint8_t[]> own_;
    std::uint8_t* bits_;
};

// The bitmap a worker hands on: it carries one DIB at a time.
struct TkvsBitmap {
    std::unique_ptr<TkvsDIB> Handle;
};

// The bytes of a picture of that size (Width x |Height| x 3), or 0 when the size is zero,
// negative in width, or beyond BufSize.
KV_EXPORT std::size_t PictureBytes(int Width, int Height);

// Whether a picture of that size fits a picture buffer; logs the size when it does not.
KV_EXPORT bool CheckPictureSize(int Width, int Height);
// Copies the picture into the view. False (and a log line) for a size PictureBytes refuses.
KV_EXPORT bool UpdateBitmap(std::uint8_t* View, const std::uint8_t* Buffer, int Width, int Height);
// A DIB of Width x Height over Section's memory (or its own memory when Section is null), filled
// from Bits when given (rows without gaps); nullptr (and a log line) when it cannot be made.
KV_EXPORT std::unique_ptr<TkvsDIB> CreateFrameDIB(const std::uint8_t* Bits,
                                                  const TkvsFileMapping* Section, int Width,
                                                  int Height);
// Copies the picture into the mapping and gives Bitmap a new top-down DIB over it.
KV_EXPORT bool PrepareBitmap(const std::uint8_t* Buffer, const TkvsFileMapping& Mapping, int Width,
                             int Height, TkvsBitmap& Bitmap);
KV_EXPORT void ReleaseBitmap(TkvsBitmap& Bitmap);
// A 24-bit BMP with top-down rows. False when the size is refused or the file cannot be written.
KV_EXPORT bool SaveBitmapToFile(const std::uint8_t* Buffer, int Width, int Height,
                                const std::filesystem::path& FileName);

}  // namespace korvan
