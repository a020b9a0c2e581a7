#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace Platform
{

// A wide output stream onto an 8-bit text file, for trace output. Each character up to U+00FF
// becomes the one byte of the same value; a character above U+00FF has no byte and becomes
// "?". Each line end is written as CR LF. Output reaches the file when the stream is flushed
// and when it is closed.
class TraceFileStream : public std::wostream
{
public:
    // A stream without a file: writing to it fails.
    TraceFileStream();
    // Flushes and closes the file.
    ~TraceFileStream() override;
    TraceFileStream(const TraceFileStream&) = delete;
    TraceFileStream& operator=(const TraceFileStream&) = delete;

    // Creates the file, or empties it when it exists, and opens it for writing only. Other
    // programs may open, read and write the file at the same time. False when the file cannot
    // be opened or this stream already has one.
    bool Open(const std::wstring& path);
    bool IsOpen() const;
    // Flushes and closes the file; false when the last output could not be written.
    bool Close();

private:
    class Buffer : public std::wstreambuf
    {
    public:
        Buffer();
        ~Buffer() override;
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;

        bool Open(const std::wstring& path);
        bool IsOpen() const { return m_state != nullptr; }
        bool Close();

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        // Converts and writes what the put area holds, then empties it.
        bool WritePending();

        // The open file, as the implementation keeps it; defined there.
        struct State;

        static constexpr std::size_t kPendingSize = 512;
        std::unique_ptr<State> m_state; // null while no file is open
        wchar_t m_pending[kPendingSize];
    };

    Buffer m_buffer;
};

} // namespace Platform
