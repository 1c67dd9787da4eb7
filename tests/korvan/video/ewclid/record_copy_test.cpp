// Records copied out of the archive: the declared size in 64 KiB blocks, all or nothing, and
// photos saved as BMP from JPEG or bitmap data.
#include "korvan/video/ewclid/record_copy.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <fstream>
#include <sstream>

#include "korvan/video/ewclid/ewclid_codes.h"
#include "support/ewclid/fake_ewclid_server.h"
#include "support/temp_folder.h"

namespace {

using namespace korvan::ewclid;
using test::ewclid::FakeEwclidServer;
using test::ewclid::FakeRecord;

class RecordCopy : public ::testing::Test {
  protected:
    static constexpr const char* kPath = "\\\\HOST1\\Video\\Gate";

    // The stream of a record served by the fake.
    std::shared_ptr<IEwclidStream> StreamOf(FakeRecord record) {
        record.from = 0;
        record.to = 10;
        if (!fake.Source(kPath)) fake.AddSource("HOST1", "Gate");
        fake.Edit(kPath, [&](test::ewclid::FakeSource& s) { s.videoRecords = {record}; });
        std::shared_ptr<IEwclidUnknown> source;
        Query<IEwclidDataSourceManager>(fake.RouterFactory()())->OpenDataSource(kPath, source);
        std::shared_ptr<RecordEnum> records;
        Query<IEVideoArchiveView>(source)->EnumRecords(0, 10, records);
        std::shared_ptr<IEwclidArchiveRecord> r;
        records->Next(r);
        std::shared_ptr<IEwclidStream> stream;
        r->GetStream(stream);
        fake.ClearCalls();
        return stream;
    }

    std::vector<std::string> Reads() const {
        std::vector<std::string> out;
        for (const auto& c : fake.Calls())
            if (c.starts_with("Stream.Read")) out.push_back(c);
        return out;
    }

    std::string FilesInFolder() const {
        std::string out;
        for (const auto& e : std::filesystem::directory_iterator(folder.path()))
            out += e.path().filename().string() + ";";
        return out;
    }

    static std::string Read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    static std::string Encoded(const char* format, int width = 64, int height = 48) {
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(qRgb(200, 30, 40));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, format);
        return bytes.toStdString();
    }

    FakeEwclidServer fake;
    test::TempFolder folder;
    std::filesystem::path target = folder.path() / "clip.avi";
};

TEST_F(RecordCopy, DeclaredSizeArrivesInBlocksOf64KiB) {
    std::string data(150000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    data += "beyond the declared size";
    ASSERT_TRUE(CopyRecordToFile(*StreamOf({0, 0, data, 150000, std::nullopt}), target));
    EXPECT_EQ(Reads(), (std::vector<std::string>{"Stream.Read(65536)", "Stream.Read(65536)",
                                                 "Stream.Read(18928)"}));
    EXPECT_EQ(Read(target), data.substr(0, 150000));
    EXPECT_EQ(FilesInFolder(), "clip.avi;");
}

TEST_F(RecordCopy, ReadErrorOrEarlyEndLeavesNoFile) {
    struct Case {
        const char* name;
        FakeRecord record;
    };
    const Case cases[] = {
        {"short", {0, 0, std::string(70000, 'x'), 150000, std::nullopt}},
        {"read error", {0, 0, std::string(150000, 'x'), std::nullopt, 100000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CopyRecordToFile(*StreamOf(c.record), target));
        EXPECT_EQ(FilesInFolder(), "");
        EXPECT_FALSE(SaveRecordPhotoAsBmp(*StreamOf(c.record), target));
        EXPECT_EQ(FilesInFolder(), "");
    }
}

TEST_F(RecordCopy, PhotosBecomeBitmaps) {
    const auto bmpTarget = folder.path() / "photo.bmp";
    for (const char* format : {"JPEG", "BMP"}) {
        SCOPED_TRACE(format);
        ASSERT_TRUE(SaveRecordPhotoAsBmp(*StreamOf({0, 0, Encoded(format)}), bmpTarget));
        const auto saved = Read(bmpTarget);
        EXPECT_EQ(saved.substr(0, 2), "BM");
        QImage back;
        ASSERT_TRUE(back.loadFromData(QByteArray::fromStdString(saved), "BMP"));
        EXPECT_EQ(back.size(), QSize(64, 48));
        EXPECT_NEAR(qRed(back.pixel(10, 10)), 200, 8);
        std::filesystem::remove(bmpTarget);
    }
    EXPECT_FALSE(SaveRecordPhotoAsBmp(*StreamOf({0, 0, Encoded("PNG")}), bmpTarget));
    EXPECT_FALSE(SaveRecordPhotoAsBmp(*StreamOf({0, 0, "neither"}), bmpTarget));
    EXPECT_EQ(FilesInFolder(), "");
}

// A photo is held in memory whole: no larger than the largest picture a camera delivers.
TEST_F(RecordCopy, PhotosLargerThanACameraDeliversAreRefused) {
    const auto bmpTarget = folder.path() / "photo.bmp";
    const auto largest = Encoded("BMP", 1024, 768);
    ASSERT_EQ(largest.size(), kMaxPhotoRecord);
    EXPECT_TRUE(SaveRecordPhotoAsBmp(*StreamOf({0, 0, largest}), bmpTarget));
    std::filesystem::remove(bmpTarget);

    EXPECT_FALSE(SaveRecordPhotoAsBmp(*StreamOf({0, 0, Encoded("BMP", 1025, 768)}), bmpTarget));
    // Refused before a byte is read.
    EXPECT_FALSE(SaveRecordPhotoAsBmp(*StreamOf({0, 0, "", std::uint64_t{1} << 40}), bmpTarget));
    EXPECT_TRUE(Reads().empty());
    EXPECT_EQ(FilesInFolder(), "");
}

}  // namespace
