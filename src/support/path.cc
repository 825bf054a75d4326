#include "support/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "support/text.h"

namespace tolkar {

namespace {

char AsciiLower(char c) { return static_cast<char>(LowerCaseAscii(static_cast<unsigned char>(c))); }
char AsciiUpper(char c) { return static_cast<char>(UpCaseAscii(static_cast<unsigned char>(c))); }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Other spellings of a level are looked for one by one (an lstat each)
// when the level has at most this many letters, which is cheaper than
// reading a large directory: a message file "17.MSG" has seven other
// spellings. Longer names are found by reading the directory.
constexpr int kMaxProbedLetters = 3;

// The entry of `dir` whose name equals `name` without regard to ASCII case;
// when several do, the first in byte order, so that runs agree. Called when
// `name` itself is not an entry of `dir`.
bool FindNoCase(const std::string& dir, const std::string& name, std::string& found) {
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (AsciiLower(name[i]) != AsciiUpper(name[i])) letters.push_back(i);
  }
  // Without letters the name has no other spelling.
  if (letters.empty()) return false;
  if (letters.size() <= static_cast<std::size_t>(kMaxProbedLetters)) {
    // Every spelling of the name is an entry or not; lstat tells which, as
    // a listing would. Bit k of `spelling` makes letter k upper case.
    bool any = false;
    std::string variant = name;
    for (unsigned spelling = 0; spelling < (1u << letters.size()); ++spelling) {
      for (std::size_t k = 0; k < letters.size(); ++k) {
        const char c = name[letters[k]];
        variant[letters[k]] = (spelling >> k) & 1u ? AsciiUpper(c) : AsciiLower(c);
      }
      if (variant == name || !Exists(dir + variant)) continue;
      if (!any || variant < found) found = variant;
      any = true;
    }
    return any;
  }
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> matches;
  while (dirent* e = ::readdir(d)) {
    if (EqualNoCase(e->d_name, name)) matches.emplace_back(e->d_name);
  }
  ::closedir(d);
  if (matches.empty()) return false;
  found = *std::min_element(matches.begin(), matches.end());
  return true;
}

}  // namespace

std::string NormalizeSeparators(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string ResolvePath(std::string_view path) {
  const std::string norm = NormalizeSeparators(path);
  const std::size_t cut = norm.rfind('/');
  const std::string last = cut == std::string::npos ? norm : norm.substr(cut + 1);
  const bool plain_last = !last.empty() && last != "." && last != "..";
  // A last level without letters ("17.$$$") has one spelling: whether or
  // not it exists, only the directory can need looking up.
  const bool one_spelling = plain_last && std::none_of(last.begin(), last.end(), [](char c) {
                              return AsciiLower(c) != AsciiUpper(c);
                            });
  // The usual case: the path exists as written, and so does every level of
  // it; the walk below would keep each one.
  if (!one_spelling && Exists(norm)) return norm;
  // A new name in an existing directory: only the last level is looked up.
  if (plain_last) {
    const std::string dir = cut == std::string::npos ? std::string() : norm.substr(0, cut + 1);
    if (dir.empty() || Exists(dir)) {
      std::string found;
      return dir + (FindNoCase(dir, last, found) ? found : last);
    }
  }
  std::string out;
  std::size_t i = 0;
  if (!norm.empty() && norm[0] == '/') {
    out.push_back('/');
    i = 1;
  }
  bool missing = false;  // below a missing level nothing can be found
  while (i <= norm.size()) {
    std::size_t j = norm.find('/', i);
    if (j == std::string::npos) j = norm.size();
    std::string level = norm.substr(i, j - i);
    std::string dir = out;  // the resolved levels so far, with a trailing "/"
    if (!level.empty() && level != "." && level != ".." && !missing) {
      if (!Exists(dir + level)) {
        std::string found;
        if (FindNoCase(dir, level, found)) {
          level = found;
        } else {
          missing = true;
        }
      }
    }
    out += level;
    if (j < norm.size()) out += '/';
    i = j + 1;
  }
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::string CaseLike(std::string_view sample, std::string_view name) {
  bool has_lower = false, has_upper = false;
  for (char c : sample) {
    if (c >= 'a' && c <= 'z') has_lower = true;
    if (c >= 'A' && c <= 'Z') has_upper = true;
  }
  std::string out(name);
  if (has_lower && !has_upper) {
    for (char& c : out) c = AsciiLower(c);
  } else if (has_upper && !has_lower) {
    for (char& c : out) c = AsciiUpper(c);
  }
  return out;
}

}  // namespace tolkar
