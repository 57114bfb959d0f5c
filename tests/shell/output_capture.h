#pragma once

#include <QByteArray>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

// Catches what this process writes to one of its standard streams (1 or 2),
// at the file descriptor level, so that C stdio and Qt's messages are caught
// alike. The stream is restored by finish() or the destructor.
class OutputCapture
{
public:
    explicit OutputCapture(int fd) : fd_(fd)
    {
        std::fflush(nullptr);
        if (file_.open()) {
            saved_ = ::dup(fd_);
            ::dup2(file_.handle(), fd_);
        }
    }
    ~OutputCapture() { finish(); }
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    QByteArray finish()
    {
        if (saved_ >= 0) {
            std::fflush(nullptr);
            ::dup2(saved_, fd_);
            ::close(saved_);
            saved_ = -1;
            file_.seek(0);
            text_ = file_.readAll();
        }
        return text_;
    }

private:
    int fd_;
    int saved_ = -1;
    QTemporaryFile file_;
    QByteArray text_;
};
