// The one seam between the tool and the operating system. Everything above
// this header is portable C++17. Each side, _posix or _win32 as the build
// picks, has the same three files: text_ (characters, arguments, console
// text), console_ (the console window, faults and early ends) and files_
// (files and the replace step). Both sides share conventions.cpp (what users
// expect), console_wait.cpp (whether a run waits for a key) and units.h (the
// path rule, private to this layer).
//
// Paths cross the seam as 16-bit code units. In wide-character mode (Windows
// NT) they reach the 16-bit calls as they stand; otherwise each code unit is
// cut to its low 8 bits, so on Linux path bytes reach the file system exactly
// as they came in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace lzhdat {
namespace platform {

// ---- Characters, arguments and console text ----

// Chosen once at start-up, before any path is used.
void ChooseCharacterMode();

// The command-line arguments, the program first, split by the C library's
// rules from the 16-bit command line, so that each keeps its real UTF-16
// units. False, leaving arguments alone, where there is no such list: in
// 8-bit mode and on Linux, where the caller takes main()'s bytes instead.
bool WideArguments(std::vector<std::u16string>* arguments);

// Puts text on standard output or standard error and has it reach the
// stream's file before returning. A code unit up to 0xFF is the byte of that
// value; in wide-character mode on Windows a unit above it becomes the
// console's code page ('?' where that has no character), and elsewhere it
// gives its low 8 bits. Failures are not looked at: a lost message must not
// end the run.
enum class ConsoleStream { kOutput, kError };
void PutConsoleText(ConsoleStream stream, const std::u16string& text);

// ---- What the system's users expect of names and text ----

// True where names that differ only in letter case name one file (Windows);
// on Linux they are two names.
bool NamesIgnoreCase();

// True where "/?" asks a program for help (Windows); elsewhere it is a path.
bool SlashQuestionAsksForHelp();

// True where the shell starts its prompt on a line of its own after a
// program (cmd.exe); a Linux shell's prompt would land on a message's line.
bool PromptStartsOnItsOwnLine();

// The separator that paths are shown with: "\\" on Windows, "/" elsewhere.
char16_t SeparatorShown();

// ---- A console window of the run's own ----

// The console's window as GetConsoleWindow gives it: none, a classic console
// window, or the hidden pseudo-window of a pseudoconsole (Windows Terminal),
// whose visibility follows the terminal's window only once its tab is shown.
enum class ConsoleWindowKind { kNone, kClassic, kPseudo };

// What a run knows of its console: whether the window that shows it closes
// with the run, before anyone has read it.
struct ConsoleFacts {
  bool sessionKnown = false;
  std::uint32_t session = 0;       // 0: the services' session, which no one sees
  bool stationKnown = false;
  bool stationVisible = false;     // the window station has a display
  bool processListKnown = false;   // the system can list a console's processes
  std::uint32_t processes = 0;     // attached to this process's console; 0: none, or not known
  ConsoleWindowKind window = ConsoleWindowKind::kNone;
  bool inputIsConsole = false;
  bool outputIsConsole = false;
};

// The console's window as it is at one moment.
struct ConsoleWindowLook {
  bool visible = false;
  bool rootOwnerVisible = false;  // GetAncestor(window, GA_ROOTOWNER)
};
using ConsoleWindowQuery = std::function<ConsoleWindowLook()>;
using PauseCall = std::function<void(unsigned milliseconds)>;

// A pseudo-window is looked at this often, and for this long at most.
constexpr unsigned kPseudoWindowPollMilliseconds = 50;
constexpr unsigned kPseudoWindowPollLimitMilliseconds = 2000;

// True when the console was made for this process alone, in a session that
// someone sees, shows a window, and is where standard input and standard
// output are: started from Explorer, not from a shell, a terminal or a
// program that reads or feeds the run. look is asked for the window's state
// as late as possible, and again after each pause for a pseudo-window.
bool ConsoleIsOwn(const ConsoleFacts& facts, const ConsoleWindowQuery& look, const PauseCall& pause);

// This process's console as it is now; nothing known on POSIX.
ConsoleFacts DescribeConsole();

// The console window of this process now; nothing visible on POSIX.
ConsoleWindowLook LookAtConsoleWindow();

void PauseFor(unsigned milliseconds);

// Waits for a key pressed in the console of standard input; keys pressed
// before the call do not count, nor does a modifier key alone, while Ctrl+C
// does. Returns at once where standard input is no console (always on POSIX).
void WaitForKey();

// As WaitForKey, and tells whether the key was Y (either case, or the key
// that the keyboard layout calls Y). False where there is no console.
bool WaitForKeyIsYes();

// ---- Faults and early ends ----

// Installs the report for processor faults: the watched scratch file goes,
// the fault's name reaches the user (a message box on Windows, standard
// error on POSIX), and the process ends with status -1 (255 on POSIX).
void InstallFaultReport();

// A write that the system would answer by ending the process fails as a
// write instead, so that the run does not end between two headers: one to a
// reader that went away (a closed pipe; console text is then lost, as any
// failed console write is) and one past the file-size limit (ulimit -f; the
// scratch file goes and the error is reported). POSIX ignores SIGPIPE and
// SIGXFSZ for it; Windows has neither signal.
void KeepRunningWhenWritesFail();

// The scratch file that an early end must remove: on every signal that ends
// a process by default and that a program may catch (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGALRM, ...; the signal then ends the process as it
// would have), Ctrl+C, Ctrl+Break, closing the console, logging off and
// shutting down on Windows, and in the fault report. One at a time; the
// hooks are installed on first use. file is the open scratch file, which
// 8-bit Windows needs closed before it can go; UnwatchScratchStream takes it
// back before its owner closes it, the path staying watched.
void WatchScratchFile(const std::u16string& path, std::FILE* file);
void UnwatchScratchStream();
void ForgetScratchFile();

// While one lives, no early end runs its clean-up: the end signals are
// blocked (POSIX), a console event waits (Windows). Held from the exclusive
// create until the scratch file is watched, and from the rename until it is
// forgotten, so that an end in between neither leaves the file nor removes
// the one just put in place. Not nested.
class EndsHeld {
 public:
  EndsHeld();
  ~EndsHeld();
  EndsHeld(const EndsHeld&) = delete;
  EndsHeld& operator=(const EndsHeld&) = delete;

 private:
  unsigned char saved_[128];  // the signal mask it replaced
};

// ---- Files ----

// True when an existing file cannot be opened for reading and writing
// because another program holds it without sharing (Windows); never on
// POSIX, where nothing keeps others out.
bool HeldByAnotherProgram(const std::u16string& path);

// The full path of the running program's file, never cut short; empty when
// the system cannot tell.
std::u16string ProgramFilePath();

// Makes path the current directory; false when that fails.
bool ChangeDirectory(const std::u16string& path);

// The current directory as the system reports it, never cut short; empty
// when the system cannot tell.
std::u16string CurrentDirectory();

// Opens path with the C library mode "rb", "wb" or "r+b". Null when the C
// library gives no file.
std::FILE* OpenFile(const std::u16string& path, const char* mode);

// What an open file is. length is meaningful for regular files only.
struct FileFacts {
  bool directory = false;
  bool regular = false;
  std::int64_t length = 0;
};
FileFacts DescribeFile(std::FILE* file);

// Copies up to count bytes from one open file to another inside the system,
// reading at fromOffset and writing at toOffset, without moving either file's
// own position. Returns the bytes copied: 0 or less when the system offers no
// such copy for these files, and the caller then copies them itself.
std::int64_t CopyFileRange(std::FILE* from, std::int64_t fromOffset, std::FILE* to, std::int64_t toOffset,
                           std::int64_t count);

// True only when both paths name one existing file (the same device and
// inode, or volume and file index): links and other spellings included.
bool SameExistingFile(const std::u16string& left, const std::u16string& right);

// True when path names the file that standard output or standard error
// writes to, or on POSIX the FIFO; a character device (a terminal, the null
// device) never counts, since bytes written there do not mix into a file.
bool IsStandardStreamFile(const std::u16string& path);

// ---- Why a path could not be opened ----

// What the system says stands in the way of a path, as the reason lines need
// it (stat's errno, GetFileAttributes' error).
enum class PathTrouble {
  kNone,       // the path names something
  kMissing,    // nothing of that name; the folder holding it may be missing too
  kNoEntry,    // a folder on the way cannot be entered: no permission
  kNotFolder,  // a part of the path before its last is a file
  kOther,      // anything else: a name too long, a loop of links
};
PathTrouble DiagnosePath(const std::u16string& path);

// True when an existing file opens for reading; false when the system
// refuses (no permission, or another program holds it without sharing).
bool CanReadExisting(const std::u16string& path);

// The length of an existing regular file; -1 when the system cannot tell.
std::int64_t FileLength(const std::u16string& path);

// True where a name such as CON, NUL or COM1, whatever its extension or
// folder, is a device, not a file (Windows).
bool DeviceNamesReserved();

// True where the usage line shows the program's name in capitals (Windows);
// elsewhere it is shown as it was started.
bool ShowsProgramNameInCapitals();

// ---- Replacing a file through a scratch file beside it ----

// What a path names, symbolic links followed. keep is what a replacement
// must carry over besides the owner: the permission bits on POSIX, the
// hidden, system, archive and not-indexed attributes on Windows. owner and
// group are known on POSIX only.
struct PathFacts {
  bool exists = false;
  bool regular = false;    // a regular file (not a directory, FIFO or device)
  bool directory = false;
  std::int32_t names = 1;  // hard links; 1 where the system does not tell
  std::uint32_t keep = 0;
  std::int64_t owner = -1;
  std::int64_t group = -1;
};
PathFacts DescribePath(const std::u16string& path);

// The path at the end of a chain of symbolic links starting at path (a link
// taken against its own folder where it is relative); path itself when it is
// no link, or where the system has none. The end need not exist. Empty when
// the chain cannot be followed (a loop, or a link that changed meanwhile).
// On Windows an existing file's final path as the system gives it, in its
// \\?\ form.
std::u16string FollowLinks(const std::u16string& path);

// True when the existing file opens for writing. It is opened without
// truncating and closed again, so nothing of it changes. On Windows a file
// that another program holds open without sharing writes counts as writable:
// whether it can be replaced shows only when it is.
bool CanWriteExisting(const std::u16string& path);

// A new file, open for writing: null when any file of that name exists
// already (*taken is then true) or none can be made there. On POSIX it is
// made with mode 0600, so that only its owner may read it before its mode is
// set; on Windows it gets the folder's inherited permissions.
std::FILE* CreateNewFile(const std::u16string& path, bool* taken);

// The number used in scratch-file names: the process id.
std::uint32_t ProcessNumber();

// Gives an open file made by CreateNewFile what the file it replaces had
// (facts of an existing target), or what fopen("wb") gives a new file, as far
// as the file system lets it: FAT keeps no owner or mode, and the file then
// has what the file system gives it. Set-id bits are carried only with the
// owner.
void KeepFacts(std::FILE* file, const std::u16string& path, const PathFacts& target);

// Writes out the C library's buffer and has the system put the file's bytes
// on the disk; for a file that is no regular file (a device) the first only.
// False when either fails.
bool SyncFile(std::FILE* file);

// Has the system start putting what was written to count bytes of the file
// from offset on the disk, and returns without waiting for it, so that a
// later SyncFile finds most of it done. Nothing on a system without such a
// call, and nothing said of failures: SyncFile tells what counts.
void StartWriteBack(std::FILE* file, std::int64_t offset, std::int64_t count);

enum class ReplaceOutcome {
  kReplaced,
  kRefused,       // nothing changed: the scratch file is still there
  kTargetLost,    // Windows only (8-bit without MoveFileExA, or a failed
                  // ReplaceFileW): the target was removed but the scratch
                  // file could not take its name
};
// Puts the closed file at from in the place of to in one step (rename;
// on Windows ReplaceFileW for an existing target, which keeps its ACL,
// owner, creation time and streams, MoveFileEx otherwise; without
// MoveFileExA, on Windows 9x, a delete and a move), then makes the folder's
// new entry durable where the system needs that asked for. A Windows target
// held open without delete sharing is refused.
ReplaceOutcome MoveIntoPlace(const std::u16string& from, const std::u16string& to);

// Removes a file; false when it cannot.
bool RemoveFile(const std::u16string& path);


// ---- Standard streams, file identity, positioned reads and writes ----

// Makes sure that descriptors 0, 1 and 2 (the standard handles on Windows)
// lead somewhere before any file is opened: a closed one is opened on the
// null device, so that no file the run opens takes its number and receives
// console text. Called first thing in main().
void OpenStandardStreams();

// True where "::" in a path names an alternate stream of a file (Windows);
// on Linux it is part of a valid name.
bool DoubleColonNamesAStream();

// Whether two paths name one file. kUnknown only where a file system gives
// no identity (a volume serial number and a file index both 0 on Windows);
// a name that reaches no existing file is never the same as another.
enum class FileSameness { kSame, kDifferent, kUnknown };
FileSameness CompareFiles(const std::u16string& left, const std::u16string& right);

// Which standard streams write to the file at path: bit 1 standard output,
// bit 2 standard error. A character device (a terminal, the null device)
// never counts.
constexpr unsigned kStandardOutput = 1;
constexpr unsigned kStandardError = 2;
unsigned StandardStreamsWritingTo(const std::u16string& path);

// One positioned read or write on an open file, its own position and the C
// library's buffer left alone (the caller never mixes them with the C
// library's reads and writes). The bytes moved, which may be fewer than
// asked for; -1 on an error.
std::int64_t ReadAt(std::FILE* file, std::int64_t offset, void* buffer, std::int64_t count);
std::int64_t WriteAt(std::FILE* file, std::int64_t offset, const void* buffer, std::int64_t count);

// While one lives, an end signal or console event that comes is held over
// until it is gone, and then ends the run as it would have. Cheap: a flag,
// no system call, once the hooks are in (the first one installs them). Held
// across the writes of one header in place. Not nested.
class EndsDeferred {
 public:
  EndsDeferred();
  ~EndsDeferred();
  EndsDeferred(const EndsDeferred&) = delete;
  EndsDeferred& operator=(const EndsDeferred&) = delete;
};

// ---- Scratch files no end leaves behind ----

// A file in folder with no name (Linux O_TMPFILE), open for reading and
// writing, mode 0600: an end of any kind before NameUnnamedFile leaves
// nothing. Null where the system or the file system has no such file (FAT,
// FUSE, NFS, Windows), or where it could not be named later; the caller then
// makes a named one.
std::FILE* CreateUnnamedFile(const std::u16string& folder);

// Gives a file from CreateUnnamedFile the name path. False when path is
// taken (*taken is then true) or the link is refused.
bool NameUnnamedFile(std::FILE* file, const std::u16string& path, bool* taken);

// Windows: marks a file from CreateNewFile for deletion when its last handle
// closes (so that an end of the process, a crash included, removes it), or
// clears that mark. False where the system has no such mark; always on
// POSIX, where the unnamed file serves.
bool MarkForDeletion(std::FILE* file, bool deleted);

// Copies the extended attributes of the file at from (its POSIX ACL
// included) onto file, after KeepFacts, best-effort. Where the ACL cannot be
// carried, file loses its group and other bits, so that it is never open to
// anyone the old one kept out, and the answer is false. Windows: nothing to
// do here (the replace step keeps the ACL), true.
bool CopyExtendedAttributes(const std::u16string& from, std::FILE* file);

// ---- Folders to pack, and scratch space that no end leaves behind ----

// One entry of a folder as the system lists it.
struct FolderEntry {
  std::u16string name;
  bool file = false;        // a regular file, or a link that ends at one
  bool folder = false;      // a folder reached directly
  bool folderLink = false;  // a link (or junction) that ends at a folder
  bool hidden = false;      // a name starting with "." (POSIX); hidden or system attribute (Windows)
  bool readOnly = false;    // the read-only attribute (Windows)
};

// The entries of folder, "." and ".." left out, in the system's order; false
// when the folder cannot be listed.
bool ListFolder(const std::u16string& folder, std::vector<FolderEntry>* entries);

// When an open file was last modified, in seconds since 1970 (UTC); false
// when the system does not tell.
bool FileModifiedTime(std::FILE* file, std::int64_t* seconds);

// True where a name's code units are the bytes of UTF-8 (Linux), false where
// they are UTF-16 units (Windows NT) or the ANSI code page's bytes (8-bit mode).
bool NamesAreUtf8Bytes();

// The bytes an archive stores for a file name: the ANSI code page's on
// Windows, the name's own bytes elsewhere. False when a character has none.
bool ArchiveNameBytes(const std::u16string& name, std::string* bytes);

// A file for reading and writing that has no name anyone can open and goes
// with its last handle, however the process ends: O_TMPFILE or a name removed
// at once (POSIX), delete-on-close (Windows). Made in folder, else in the
// system's folder for temporary files; null when neither takes one.
std::FILE* OpenAnonymousScratch(const std::u16string& folder);

// True when standard output is a terminal or a console, where a line can be
// rewritten in place; false when it is redirected.
bool StdoutIsTerminal();

}  // namespace platform
}  // namespace lzhdat
