// The simulated machine's disks, files, memory and process.
#include "simulated_machine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "resource.h"

namespace {

// Only a to z change here; bytes from 0x80 up stay as they are, unlike in AnsiUpper. Resolve runs
// each path through this, which makes lookups in the path maps ignore ASCII case.
std::string UpperAscii(std::string text) {
  for (char& ch : text) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return text;
}

// Splits on backslashes and folds the path as it goes: empty parts and "." vanish, and ".." drops
// the part before it, or nothing at the root. "\A\\B\.\C\.." gives A, B. The backslash added in
// the loop flushes the last part.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char ch : path + "\\") {
    if (ch != '\\') {
      part += ch;
      continue;
    }
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  }
  return parts;
}

}  // namespace

class SimulatedMachine::OpenSimFile : public platform::File {
 public:
  OpenSimFile(SimulatedMachine* machine, std::shared_ptr<FileData> data, bool writable, char drive)
      : machine_(machine), data_(std::move(data)), writable_(writable), drive_(drive) {}

  bool Length(std::uint64_t* length) override {
    *length = data_->contents.size();
    return open_;
  }
  bool Seek(std::uint64_t offset) override {
    position_ = static_cast<std::size_t>(offset);
    return open_;
  }
  bool Read(void* buffer, std::size_t count, std::size_t* got) override {
    if (!open_) return false;
    std::size_t left = data_->contents.size() - std::min(position_, data_->contents.size());
    *got = std::min(count, left);
    std::memcpy(buffer, data_->contents.data() + position_, *got);
    position_ += *got;
    return true;
  }
  bool Write(const void* buffer, std::size_t count, std::size_t* put) override {
    if (!open_ || !writable_) return false;
    std::uint64_t& room = machine_->drives_[drive_];
    *put = static_cast<std::size_t>(std::min<std::uint64_t>(count, room));
    room -= *put;
    std::string& contents = data_->contents;
    if (contents.size() < position_ + *put) contents.resize(position_ + *put);
    std::memcpy(contents.data() + position_, buffer, *put);
    position_ += *put;
    data_->writes.push_back(*put);
    return true;
  }
  bool Close() override {
    bool was_open = open_;
    open_ = false;
    return was_open;
  }

 private:
  SimulatedMachine* machine_;
  std::shared_ptr<FileData> data_;
  bool writable_;
  char drive_;
  std::size_t position_ = 0;
  bool open_ = true;
};

SimulatedMachine::SimulatedMachine() = default;
SimulatedMachine::~SimulatedMachine() = default;

// The entry itself makes the drive and its root exist. The letter must be upper-case, because
// Resolve looks up the upper-cased letter of a path.
void SimulatedMachine::AddDrive(char letter, std::uint64_t free_bytes) {
  drives_[letter] = free_bytes;
}

void SimulatedMachine::SetFreeBytes(char letter, std::uint64_t free_bytes) {
  drives_[letter] = free_bytes;
}

void SimulatedMachine::AddDirectory(const std::string& path) {
  std::string absolute = Resolve(path);
  // Stops at the two characters of a root such as "C:", which is never stored in directories_. An
  // unknown drive resolves to an empty string and adds nothing.
  while (absolute.size() > 2) {
    directories_.insert(absolute);
    absolute = ParentOf(absolute);
  }
}

// Free space is not charged for the contents. A fresh FileData starts with an empty write log, and
// handles on a replaced file keep the old data.
void SimulatedMachine::AddFile(const std::string& path, std::string contents) {
  std::string absolute = Resolve(path);
  AddDirectory(ParentOf(absolute));
  auto data = std::make_shared<FileData>();
  data->contents = std::move(contents);
  files_[absolute] = data;
}

void SimulatedMachine::RemoveFile(const std::string& path) { files_.erase(Resolve(path)); }

void SimulatedMachine::SetEnvironment(const std::string& name, const std::string& value) {
  std::string prefix = name + "=";
  for (std::string& entry : environment) {
    if (entry.compare(0, prefix.size(), prefix) == 0) {
      entry = prefix + value;
      return;
    }
  }
  environment.push_back(prefix + value);
}

std::optional<std::string> SimulatedMachine::FileContents(const std::string& path) const {
  auto it = files_.find(Resolve(path));
  if (it == files_.end()) return std::nullopt;
  return it->second->contents;
}

bool SimulatedMachine::DirectoryExists(const std::string& path) const {
  std::string absolute = Resolve(path);
  return !absolute.empty() && IsDirectory(absolute);
}

std::vector<std::size_t> SimulatedMachine::WritesTo(const std::string& path) const {
  auto it = files_.find(Resolve(path));
  return it == files_.end() ? std::vector<std::size_t>{} : it->second->writes;
}

std::string SimulatedMachine::CurrentDirectoryOf(char letter) const {
  auto it = current_directory_.find(letter);
  return it == current_directory_.end() ? std::string(1, letter) + ":" : it->second;
}

std::uint64_t SimulatedMachine::FreeBytesOf(char letter) const {
  auto it = drives_.find(letter);
  return it == drives_.end() ? 0 : it->second;
}

std::string SimulatedMachine::Resolve(const std::string& path) const {
  std::string upper = UpperAscii(path);
  char drive = static_cast<char>('@' + current_drive_);
  std::string rest = upper;
  if (upper.size() >= 2 && upper[1] == ':') {
    drive = upper[0];
    rest = upper.substr(2);
  }
  if (!drives_.count(drive)) return "";
  std::string base =
      rest.empty() || rest[0] != '\\' ? CurrentDirectoryOf(drive).substr(2) + "\\" : "";
  std::string absolute = std::string(1, drive) + ":";
  for (const std::string& part : SplitPath(base + rest)) {
    absolute += "\\" + part;
  }
  return absolute;
}

bool SimulatedMachine::IsDirectory(const std::string& absolute) const {
  // Two characters mean a root, which exists as long as its drive does.
  if (absolute.size() == 2) return drives_.count(absolute[0]) != 0;
  return directories_.count(absolute) != 0;
}

// "C:\A" gives "C:", and a root is its own parent.
std::string SimulatedMachine::ParentOf(const std::string& absolute) {
  std::size_t slash = absolute.rfind('\\');
  return slash == std::string::npos ? absolute : absolute.substr(0, slash);
}

std::vector<std::string> SimulatedMachine::Environment() { return environment; }

std::string SimulatedMachine::ModuleFileName() { return module_file_name; }

std::string SimulatedMachine::WindowsDirectory() { return windows_directory; }

unsigned SimulatedMachine::StartProgram(const std::string& command_line, int show) {
  started_programs.push_back(command_line + (show == 5 ? "" : " [hidden]"));
  return 33;
}

std::string SimulatedMachine::AnsiUpper(const std::string& text) {
  std::string upper = text;
  for (char& ch : upper) {
    auto byte = static_cast<unsigned char>(ch);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7)) {
      ch = static_cast<char>(byte - 0x20);
    }
  }
  return upper;
}

bool SimulatedMachine::IsLeadByte(unsigned char byte) { return lead_bytes.count(byte) != 0; }

std::string SimulatedMachine::LoadString(unsigned id) {
  static const std::map<unsigned, std::string> kStrings = {
      {IDS_COPY_ERROR, TEXT_COPY_ERROR},       {IDS_NO_SPACE, TEXT_NO_SPACE},
      {IDS_REQUIRED_SIZE, TEXT_REQUIRED_SIZE}, {IDS_CANNOT_COPY_TO_PATH, TEXT_CANNOT_COPY_TO_PATH},
      {IDS_INVALID_PATH, TEXT_INVALID_PATH},   {IDS_APP_TITLE, TEXT_APP_TITLE},
  };
  auto it = kStrings.find(id);
  return it == kStrings.end() ? "" : it->second;
}

int SimulatedMachine::BootDrive() { return boot_drive; }

bool SimulatedMachine::FreeBytes(int drive, std::uint64_t* bytes) {
  // Logged before 0 is replaced, so the journal shows the number the caller passed. On failure
  // *bytes stays untouched.
  disk_log.push_back("free " + std::to_string(drive));
  if (drive == 0) drive = current_drive_;
  if (drive < 1 || drive > 26) return false;
  auto it = drives_.find(static_cast<char>('@' + drive));
  if (it == drives_.end()) return false;
  *bytes = it->second;
  return true;
}

bool SimulatedMachine::ChangeDirectory(const std::string& path) {
  disk_log.push_back("chdir " + path);
  std::string absolute = Resolve(path);
  if (absolute.empty() || !IsDirectory(absolute)) return false;
  // Changes the directory of the path's drive but does not select that drive; SelectDrive does
  // that.
  current_directory_[absolute[0]] = absolute;
  return true;
}

int SimulatedMachine::MakeDirectory(const std::string& path) {
  disk_log.push_back("mkdir " + path);
  std::string absolute = Resolve(path);
  if (absolute.empty()) return ENOENT;
  // DOS finds no path for a bare drive and denies access to a name that is
  // taken.
  if (absolute.size() == 2) return ENOENT;
  if (IsDirectory(absolute) || files_.count(absolute)) return EACCES;
  // Makes one level only: C:\A\B needs C:\A to exist already.
  if (!IsDirectory(ParentOf(absolute))) return ENOENT;
  directories_.insert(absolute);
  return 0;
}

int SimulatedMachine::CurrentDrive() { return current_drive_; }

// An unknown drive is ignored without an error; a caller learns the outcome from CurrentDrive.
void SimulatedMachine::SelectDrive(int drive) {
  disk_log.push_back("drive " + std::to_string(drive));
  if (drive >= 1 && drive <= 26 && drives_.count(static_cast<char>('@' + drive)))
    current_drive_ = drive;
}

std::unique_ptr<platform::File> SimulatedMachine::OpenFile(const std::string& path,
                                                           platform::OpenMode mode) {
  std::string absolute = Resolve(path);
  if (mode == platform::OpenMode::kRead) {
    disk_log.push_back("open " + path);
    auto it = files_.find(absolute);
    if (it == files_.end()) return nullptr;
    return std::make_unique<OpenSimFile>(this, it->second, false, absolute[0]);
  }
  disk_log.push_back("create " + path);
  if (absolute.empty() || IsDirectory(absolute) || !IsDirectory(ParentOf(absolute))) {
    return nullptr;
  }
  auto& data = files_[absolute];
  if (data) drives_[absolute[0]] += data->contents.size();
  data = std::make_shared<FileData>();
  return std::make_unique<OpenSimFile>(this, data, true, absolute[0]);
}

platform::Memory SimulatedMachine::GlobalAllocate(std::size_t bytes, unsigned) {
  allocation_sizes.push_back(bytes);
  if (bytes == 0 || bytes > largest_allocation) return 0;
  platform::Memory block = next_block_++;
  blocks_[block].assign(bytes, 0);
  ++live_blocks;
  return block;
}

// The pointer stays valid until the block is freed, since blocks are never resized. Locks are not
// counted, so unlocking has nothing to do.
void* SimulatedMachine::GlobalLockBlock(platform::Memory block) {
  auto it = blocks_.find(block);
  if (refuse_lock || it == blocks_.end()) return nullptr;
  return it->second.data();
}

void SimulatedMachine::GlobalUnlockBlock(platform::Memory) {}

void SimulatedMachine::GlobalFreeBlock(platform::Memory block) {
  // erase returns 0 for an unknown or already freed handle, which keeps live_blocks right.
  if (blocks_.erase(block)) --live_blocks;
}
