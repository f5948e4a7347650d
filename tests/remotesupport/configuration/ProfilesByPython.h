#pragma once
// Configuration profiles read by Python's property-list reader (plistlib),
// an XML reader the product does not share.
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/AppHome.h"
#include "tests/remotesupport/configuration/JsonOf.h"
#include "tests/support/RequiredTool.h"

namespace oxtest {

// What Python's property-list reader makes of each profile, as JSON (which
// tells texts, integers and booleans apart), with every PayloadUUID checked
// (36 characters: upper-case hexadecimal digits in the groups 8-4-4-4-12)
// and written "UUID"; the last element says whether all UUIDs of all
// profiles differ. Empty when python3 is not there.
inline std::vector<Json::Value> ReadByPython(const std::vector<std::string>& profiles) {
  if (!ToolOnPath("python3")) return {};
  const std::filesystem::path folder = oxplatform::AppHome::Root() / "profiles";
  std::filesystem::create_directories(folder);
  std::string files;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const std::filesystem::path file = folder / (std::to_string(i) + ".mobileconfig");
    std::ofstream(file, std::ios::binary) << profiles[i];
    files += " '" + file.string() + "'";
  }
  const std::string script =
      "import json, plistlib, re, sys\n"
      "seen = []\n"
      "def strip(value):\n"
      "    if isinstance(value, dict):\n"
      "        out = {}\n"
      "        for key, item in value.items():\n"
      "            if key == 'PayloadUUID':\n"
      "                if not re.fullmatch(r'[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}', item):\n"
      "                    raise ValueError('bad UUID ' + repr(item))\n"
      "                seen.append(item)\n"
      "                item = 'UUID'\n"
      "            out[key] = strip(item)\n"
      "        return out\n"
      "    if isinstance(value, list):\n"
      "        return [strip(item) for item in value]\n"
      "    return value\n"
      "for name in sys.argv[1:]:\n"
      "    with open(name, 'rb') as f:\n"
      "        print(json.dumps(strip(plistlib.load(f, fmt=plistlib.FMT_XML)), sort_keys=True))\n"
      "print(json.dumps(len(seen) == len(set(seen))))\n";
  const std::filesystem::path program = folder / "read_profiles.py";
  std::ofstream(program) << script;
  std::istringstream output(ToolOutput("python3 '" + program.string() + "'" + files + " 2>&1"));
  std::vector<Json::Value> read;
  for (std::string line; std::getline(output, line);) read.push_back(JsonOf(line));
  EXPECT_EQ(read.size(), profiles.size() + 1) << output.str();
  return read;
}

}  // namespace oxtest
