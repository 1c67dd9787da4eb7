#pragma once

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QString>

namespace test {

// Saves a picture for a person to look at, into the folder that the test run names in
// KORVAN_TEST_ARTIFACTS; nothing without it. False when the picture could not be written.
inline bool SaveArtefact(const QImage& image, const QString& name) {
    const QByteArray folder = qgetenv("KORVAN_TEST_ARTIFACTS");
    if (folder.isEmpty()) return true;
    const QString path = QString::fromUtf8(folder);
    QDir().mkpath(path);
    return image.save(path + "/" + name);
}

}  // namespace test
