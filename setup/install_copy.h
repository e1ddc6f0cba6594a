// Puts a checked disc into the installation and tells whether one is there.
#pragma once

#include "image_check.h"

#include <QString>
#include <atomic>
#include <functional>

// (bytes done, bytes in all); the second is the image size the check saw.
using CopyProgress = std::function<void(qint64 done, qint64 total)>;

inline constexpr qint64 copy_chunk = 8 * 1024 * 1024;
inline constexpr qint64 copy_headroom = 64 * 1024 * 1024;

// `stop`, when given, is looked at before each chunk: once set, the copy ends
// as a failure would (no partial file, the old image kept) with its own message.
QString copy_image(const QString &source, const ImageCheck &check, QString &digest, const CopyProgress &progress,
                   const std::atomic<bool> *stop = nullptr);
QString dump_verdict(const QString &digest, bool european);
bool is_installed();

// Whether an image of `image_size` bytes and the headroom fit into `available`
// bytes. The old image stays until the new one is complete, so it is not free.
bool room_for_image(qint64 image_size, qint64 available);

// The free-space message for an image of `image_size` bytes: the room needed
// in decimal gigabytes with one decimal, or in megabytes under a gigabyte.
QString no_room_message(const QString &folder, qint64 image_size);
