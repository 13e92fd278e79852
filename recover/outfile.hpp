// The output of a run: standard output, or a file written under a
// temporary name and given its own name only when every byte is written, so
// that a full disk or a stopped run leaves no half-written file under the
// name asked for. A pipe, a terminal or /dev/null is written as it is.
#pragma once

#include <cstdio>
#include <string>

namespace vekrecover {

class output_sink {
public:
    output_sink() = default;
    ~output_sink() { abandon(); }
    output_sink(const output_sink&) = delete;
    output_sink& operator=(const output_sink&) = delete;

    // Opens `name` (standard output when empty); false with the reason.
    bool open(const std::string& name, std::string& error);
    // Writes `text`; false with the reason (the first failure stays).
    bool write(const std::string& text, std::string& error);
    // Makes the file complete: flushed to disk, then renamed to its name.
    bool commit(std::string& error);
    // Leaves nothing behind: the temporary file is removed.
    void abandon();

private:
    std::FILE* f_ = nullptr;
    std::string name_, temp_;
    bool failed_ = false;
    bool direct_ = false;  // written under its own name: not a regular file
};

// Writes `text` as the whole of file `name` the same way; false with the reason.
bool write_whole_file(const std::string& name, const std::string& text, std::string& error);

}  // namespace vekrecover
