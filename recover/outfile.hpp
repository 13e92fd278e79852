// SPDX-License-Identifier: Apache-2.0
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

// The temporary name a whole file `name` is written under first, cleared
// of a regular file a stopped run left there; false with the reason when
// something else lies under it (it is never followed or emptied).
bool take_temp_name(const std::string& name, std::string& temp, std::string& error);

// A directory the subcommand keeps its own files in, marked as its own by
// a file named `marker`: created when missing, refused when it exists
// without the marker (it is someone else's), the marker written.
bool prepare_marked_dir(const std::string& dir, const char* marker, const std::string& what, const char* option,
                        std::string& error);

// Writes `text` as the whole of file `name` the same way; false with the reason.
bool write_whole_file(const std::string& name, const std::string& text, std::string& error);

}  // namespace vekrecover
