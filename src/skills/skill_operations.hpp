#pragma once
// The body of one admitted skill request, on its worker thread: list,
// inspect (with the public-source fallback when the anonymous REST quota is
// used up), install or update from a preview, read and search an installed
// skill's text resources, and manage (enable, disable, roll back, uninstall).
#include <memory>
#include <string>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "skills/skill_request.hpp"
#include "skills/skill_service.hpp"

namespace velmora::skills {

struct WorkerInput {
  Service& service;
  platform::MayWait may_wait;  // the confirmation waits for the user
  std::string request_id;
  Request request;
  std::shared_ptr<CancelFlag> cancelled;
  bool install_preapproved = false;
};

core::Result<core::Json> run_skill_request(WorkerInput input);

// The pieces the operations share with the command layer.
core::Result<std::unique_ptr<ApiSource>> build_api_source(Service& service, const std::string& request_id);
// The user's answer (see `SkillsEnvironment::confirm`); true at once when pre-approved.
core::Result<bool> confirm_skill_install(Service& service, platform::MayWait may_wait, bool install_preapproved,
                                         bool use_in_current_conversation,
                                         const std::string& text);
// The error when no confirmation could be shown (`reason` says why): the
// operation did not run, and asking again is allowed.
std::string confirmation_unavailable_text(std::string_view reason);

// read and search_resources (resource_search.cpp).
core::Result<core::Json> read_skill_resource(Service& service, const ReadRequest& request);
core::Result<core::Json> search_skill_resources(Service& service, const SearchRequest& request,
                                                const CancelFlag& cancelled);

}  // namespace velmora::skills
