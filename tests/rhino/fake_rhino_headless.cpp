// A stand-in for the headless Rhino program, for tests only: started with
// the Rhino installation folder and a working folder, it reads one request
// line and answers with one "TAVRI_MCP " line, as the real one does. What it
// answers is steered by files the test puts in the installation folder:
//   mode         "reply" (default), "noise" (log lines and an invalid
//                line first), "sleep" (never answers), "error" (error.message),
//                "silent" (no reply line), "crlf" (reply ends in \r\n),
//                "noarchive" (velmora/previewArchive fails: no licence)
//   preview.png  the picture velmora/previewArchive answers (Base64)
// velmora/preparePluginPreview copies snapshot.3dm to plugin-preview.3dm.
// tools/call answers {"tool":..., "arguments":..., "cwd":...} and, for the
// tool "build", appends the arguments to working.3dm in the working folder.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The raw JSON text of member `key` of a flat request (enough for our own requests).
std::string member(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  std::size_t start = at + key.size() + 3;
  std::size_t end = start;
  int depth = 0;
  bool in_string = false;
  for (; end < json.size(); ++end) {
    const char c = json[end];
    if (in_string) {
      if (c == '\\') ++end;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') {
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) break;
  }
  return json.substr(start, end - start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string install = argv[1];
  const std::string working = argv[2];
  std::string mode = read_file(install + "/mode");
  while (!mode.empty() && (mode.back() == '\n' || mode.back() == ' ')) mode.pop_back();
  std::string request;
  std::getline(std::cin, request);

  if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::hours(1));
    return 0;
  }
  if (mode == "silent") {
    std::cout << "starting Rhino\n";
    return 0;
  }
  if (mode == "noise") std::cout << "loading RhinoCommon\nTAVRI\n";
  std::string reply;
  if (mode == "error") {
    reply = R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"Rhino license unavailable"}})";
  } else if (member(request, "method") == "\"velmora/preparePluginPreview\"") {
    std::ofstream(working + "/plugin-preview.3dm", std::ios::binary) << read_file(working + "/snapshot.3dm");
    reply = R"({"jsonrpc":"2.0","id":1,"result":{"prepared":true}})";
  } else if (mode == "noarchive") {
    reply = R"({"jsonrpc":"2.0","id":1,"error":{"message":"no licence for standalone previews"}})";
  } else if (member(request, "method") == "\"velmora/previewArchive\"") {
    if (read_file(working + "/snapshot.3dm").empty()) {
      reply = R"({"jsonrpc":"2.0","id":1,"error":{"message":"no snapshot in the working folder"}})";
    } else {
      reply = R"({"jsonrpc":"2.0","id":1,"result":")" + base64(read_file(install + "/preview.png")) + "\"}";
    }
  } else {
    const std::string params = member(request, "params");
    const std::string tool = member(params, "name");
    const std::string arguments = member(params, "arguments");
    if (tool == "\"build\"") std::ofstream(working + "/working.3dm", std::ios::app) << arguments << "\n";
    char cwd[4096] = {};
    if (!::getcwd(cwd, sizeof cwd)) return 3;
    reply = R"({"jsonrpc":"2.0","id":1,"result":{"tool":)" + tool + R"(,"arguments":)" + arguments +
            R"(,"cwd":")" + cwd + "\"}}";
  }
  std::cout << "TAVRI_MCP " << reply << (mode == "crlf" ? "\r\n" : "\n");
  std::cout << "TAVRI_MCP {\"result\":\"a later line is never read\"}\n";
  return mode == "crlf" ? 1 : 0;
}
