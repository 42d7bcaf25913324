// A stand-in for the Rhino program itself (installed by tests as
// "Rhino.exe" in a fake installation), for tests only: started hidden for
// background modelling, its plug-in announces itself with a background-only
// descriptor, as the real one does. Steered by "fake-background.txt" in its
// program folder, one "key=value" a line:
//   descriptors  the RhinoBeta folder to write "connection-<pid>.json" into
//   url, token, instanceId  the descriptor's connection (the test serves url)
//   mode         "serve" (default: announce, then wait to be ended) or
//                "exit" (end at once without announcing)
// Each start is recorded in "launch-<pid>.txt" beside it: its arguments and
// VELMORA_RHINO_BACKGROUND_PARENT.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

int main(int argc, char** argv) {
  std::map<std::string, std::string> steer;
  std::ifstream in("fake-background.txt");
  for (std::string line; std::getline(in, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) steer[line.substr(0, equals)] = line.substr(equals + 1);
  }
  const std::string pid = std::to_string(::getpid());
  {
    std::ofstream launch("launch-" + pid + ".txt");
    for (int i = 1; i < argc; ++i) launch << "arg=" << argv[i] << "\n";
    const char* parent = std::getenv("VELMORA_RHINO_BACKGROUND_PARENT");
    launch << "parent=" << (parent ? parent : "") << "\n";
  }
  if (steer["mode"] == "exit") return 0;
  const std::string file = steer["descriptors"] + "/connection-" + pid + ".json";
  {
    std::ofstream descriptor(file + ".tmp");
    descriptor << R"({"protocol":1,"url":")" << steer["url"] << R"(","token":")" << steer["token"]
               << R"(","instanceId":")" << steer["instanceId"] << R"(","processId":)" << pid
               << R"(,"backgroundRhinoMajor":9,"backgroundOnly":true})";
  }
  std::rename((file + ".tmp").c_str(), file.c_str());
  for (;;) ::pause();  // ended with the application (its parent-death signal) or by the test
}
