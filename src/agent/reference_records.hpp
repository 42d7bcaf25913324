#pragma once
// The public reference pictures of a chat: a candidate found on Wikimedia
// Commons or on a source page, and a picture downloaded and stored.
#include <string>


namespace velmora::agent {

struct ReferenceImageCandidate {
  std::string title;
  std::string imageUrl;
  std::string pageUrl;
};

struct ChatReferenceImage {
  std::string title;
  std::string imageUrl;  // the address the picture was downloaded from
  std::string pageUrl;
  std::string path;  // the stored file, as display text
  friend bool operator==(const ChatReferenceImage&, const ChatReferenceImage&) = default;
};

}  // namespace velmora::agent
