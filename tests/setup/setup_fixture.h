// Shared pieces of the installer tests: the test images, a fresh set of
// folders per test and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A file of the test images (SETUP_IMAGES), e.g. "japan.iso".
QString test_image(const char *name);
QString sample_disc();
QString europe_elf();
QString japan_elf();

QByteArray read_file(const QString &path);
void write_file(const QString &path, const QByteArray &data);

// Every test gets its own installation, application, data and home folders,
// English texts and no APPIMAGE.
class SetupTest : public ::testing::Test {
protected:
  void SetUp() override;
  QString tmp(const QString &name) const { return dir.path() + "/" + name; }
  QTemporaryDir dir;
};
