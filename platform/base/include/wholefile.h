// Saving a file a person named without ever costing them the file that stood there.
//
// The bytes go into a new file in the same folder, which takes the chosen name in one rename only
// once it is whole and on the disk. Until that rename the chosen path is not touched at all: a
// failure at any step (a folder that cannot be written, a full disk, a rename the folder refuses)
// leaves it as it was - content, owner, mode, times and hard links - and nothing beside it.
//
// - A symbolic link at the path is followed, through a chain of links, as an open of the path by
//   this user follows it: the file it names is replaced and the link stays a link; a link that
//   names nothing yet gets its file. A link the system does not let this user follow (one another
//   user planted in a sticky shared folder where fs.protected_symlinks is on, one on a mount
//   without links) is refused with the system's answer.
// - Anything there that is not a plain file (a folder, a device, a pipe) is refused, never replaced,
//   and so is a file this user may not write (EACCES), as a plain write would be.
// - The new file takes the earlier file's mode and, where the saving user may give them, its owner
//   and group; a new name gets the mode a newly created file gets. A file system that keeps no
//   modes or owners (FAT, many FUSE file systems) refuses them, and the save goes on. Other hard
//   links to the earlier file keep the earlier content: the chosen name is the one that changes.
// - The new file is written unnamed where the file system allows it (O_TMPFILE); it gets a hidden
//   name ".<name>.XXXXXX.saving" only for the instant between being whole and being renamed, and
//   on file systems without unnamed files (FAT, NTFS, other FUSE file systems) for the whole save.
//   The name is cut short where the whole would be longer than the folder allows, so every name
//   that fits the folder can be saved.
// - Before the new file has that name, a record ".<name>.XXXXXX.record" beside it says, for the
//   whole name saved, that the names of its six letters are this save's; the save holds a lock on
//   it while it runs, and removes it with the rest once done. A process killed meanwhile leaves
//   them; the next save of the same name that succeeds removes the hidden files of each record
//   that is whole, names that very name, belongs to the saving user and no save holds. A record
//   whose text a kill cut short (empty, or its text's beginning), of the saving user, that no save
//   holds and with no file of its six letters beside it, goes too: a save makes nothing else of
//   those letters before its record is whole. Nothing else is ever taken for a leftover: a
//   person's file of a like name stays, and so does a leftover without its record or on a file
//   system without locks.
// - Where the NTFS driver cannot rename over a file of a long name (237 UTF-16 units or more), the
//   earlier file steps aside to ".<name>.XXXXXX.former" for the instant before the rename, and
//   goes back should the rename fail. That instant is the one in which the chosen path is touched
//   before the rename: a process killed in it leaves the name free with both files beside it,
//   under their record, and the next save of the name puts its file in place and removes them.
#pragma once
#include <cerrno>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace plat {

// The steps of a save, for the failure a caller reports and for tests that make a step fail.
enum class SaveStep {
    None,    // no failure
    Create,  // finding the path, or making the new file in its folder
    Write,   // writing the bytes and bringing them to the disk
    Replace, // putting the new file in the chosen file's place
    Mode,    // giving the new file its mode and owner; a failure here never fails the save
    Unnamed, // making the new file unnamed; a failure with EOPNOTSUPP makes it a named one, as on
             // a file system without unnamed files
    Record,  // making the record beside the new file's hidden name, asked before its lock and
             // before each write of its text; a failure fails the save's Write
};

struct SaveOutcome {
    SaveStep failed = SaveStep::None;
    int error = 0; // errno of the failed step
    bool Saved() const { return failed == SaveStep::None; }
    // Whether this user may not write the file or its folder, as a plain write would be refused:
    // the system's EACCES, or its EPERM where the path, the folder or the rename refuses (another
    // user's file in a sticky folder). EPERM while writing the bytes into the file the save made
    // is no permission: a FUSE driver answers it where the disk is full and the writer cannot tell
    // (where it can, the save answers ENOSPC).
    bool Refused() const { return error == EACCES || (error == EPERM && failed != SaveStep::Write); }
};

SaveOutcome SaveFileWhole(const std::string& path, std::span<const std::byte> bytes);

// The same save for a file whose writer does not hold all of its bytes at once, and which may be
// told to give up: the new file is made at once, beside the chosen path, and takes its name only
// when PutInPlace is called. Until then the chosen path is untouched; a file never put in place
// goes with this object, and so does everything made beside it. Once in place the file may be
// written on through a descriptor of its own (dup): it stays the file at the chosen name.
class PendingFile {
public:
    explicit PendingFile(std::string path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Whether the new file could be made, and why not.
    SaveOutcome Made() const;
    // The new file, open for writing; -1 when it could not be made.
    int FileDescriptor() const;
    // Writes all of `bytes` to the new file (its failures are the Write step's).
    SaveOutcome Write(std::span<const std::byte> bytes);
    // Brings what was written to the disk and puts the new file in the chosen file's place, as
    // SaveFileWhole does; a failure leaves the chosen path as it was. Once only.
    SaveOutcome PutInPlace();

private:
    class Save;
    friend SaveOutcome PutFileInPlace(const std::string& made, const std::string& path);
    std::unique_ptr<Save> m_save;
    SaveOutcome m_made;
    bool m_done = false;
};

// Puts the file at `made`, which a writer of its own made and wrote in the folder of the chosen
// path's file (links followed), in the chosen file's place as PendingFile::PutInPlace puts its new
// file: brought to the disk, with the earlier file's mode and owner, stepping the earlier file
// aside where the file system cannot rename over it. A failure leaves the chosen path as it was
// and `made` where it is, the writer's to remove; a file of another folder (EXDEV), a link or
// what is no plain file at `made`, or the chosen file itself, is refused (Create).
SaveOutcome PutFileInPlace(const std::string& made, const std::string& path);

// Tests only: asked before each step of every save in the process (Write before each write call),
// with the bytes written so far; a non-zero errno makes that step fail with it (for Mode, as a file
// system that keeps no modes refuses them, which the save goes on without). The replacement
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
