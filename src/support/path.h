#pragma once

// How the DOS-style paths of the configuration and the formats map onto a
// POSIX file system. All of it is here, so every format gets it for free:
//  - "\" and "/" both separate levels; "/" is used internally;
//  - a name that does not exist with its exact case is looked up in its
//    directory without regard to ASCII case, level by level;
//  - a new file takes the case of its siblings (CaseLike).

#include <string>
#include <string_view>

namespace tolkar {

// Turns every "\" into "/".
std::string NormalizeSeparators(std::string_view path);

// The path as it exists on disk: separators normalized, and every level
// that is missing with its exact case replaced by the one entry of its
// directory whose name equals it without regard to ASCII case. Levels that
// exist in neither form are kept as written (so a new file can be created
// under a resolved directory).
std::string ResolvePath(std::string_view path);

// Equal without regard to ASCII case.
bool EqualNoCase(std::string_view a, std::string_view b);

// `name` spelled in the case of `sample`: lower case when the letters of
// `sample` are all lower case, upper case when they are all upper case,
// unchanged otherwise (or when `sample` has no letters).
std::string CaseLike(std::string_view sample, std::string_view name);

}  // namespace tolkar
