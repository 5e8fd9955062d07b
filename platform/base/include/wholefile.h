// Saving a file a person named without ever costing them the file that stood there.
//
// The bytes go into a new file in the same folder, which takes the chosen name in one rename only
// once it is whole and on the disk. Until that rename the chosen path is not touched at all: a
// failure at any step (a folder that cannot be written, a full disk, a rename the folder refuses)
// leaves it as it was - content, owner, mode, times and hard links - and nothing beside it.
//
// - A symbolic link at the path is followed, through a chain of links: the file it names is
//   replaced and the link stays a link. A link that names nothing yet gets its file.
// - Anything there that is not a plain file (a folder, a device, a pipe) is refused, never replaced.
// - The new file takes the earlier file's mode and, where the saving user may give them, its owner
//   and group; a new name gets the mode a newly created file gets. Other hard links to the earlier
//   file keep the earlier content: the chosen name is the one that changes.
// - The new file is written unnamed where the file system allows it (O_TMPFILE), so that a crash
//   while writing leaves nothing; it gets a hidden name ".<name>.XXXXXX" only for the instant
//   between being whole and being renamed, and on file systems without unnamed files for the
//   whole save. A crash in that window can leave that one hidden file, holding the whole new content.
#pragma once
#include <cstddef>
#include <functional>
#include <span>
#include <string>

namespace plat {

// The steps of a save, for the failure a caller reports and for tests that make a step fail.
enum class SaveStep {
    None,    // no failure
    Create,  // finding the path, or making the new file in its folder
    Write,   // writing the bytes and bringing them to the disk
    Replace, // putting the new file in the chosen file's place
};

struct SaveOutcome {
    SaveStep failed = SaveStep::None;
    int error = 0; // errno of the failed step
    bool Saved() const { return failed == SaveStep::None; }
};

SaveOutcome SaveFileWhole(const std::string& path, std::span<const std::byte> bytes);

// Tests only: asked before each step of every save in the process (Write before each write call),
// with the bytes written so far; a non-zero errno makes that step fail with it. The replacement
// is a call a test makes, so nothing a user sets can bring it about.
using SaveFault = std::function<int(SaveStep step, std::size_t written)>;
class ScopedSaveFault {
public:
    explicit ScopedSaveFault(SaveFault fault);
    ~ScopedSaveFault();
    ScopedSaveFault(const ScopedSaveFault&) = delete;
    ScopedSaveFault& operator=(const ScopedSaveFault&) = delete;

private:
    SaveFault m_previous;
};

} // namespace plat
