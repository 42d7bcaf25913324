#pragma once
// The two halves of the module's exports.
#include <napi.h>

namespace zandel_pontis::node {

// createBudget, getAdapter, create, send, release, close.
void register_receiver(Napi::Env env, Napi::Object exports);
// createProducer, producerCommand, closeProducer.
void register_producer(Napi::Env env, Napi::Object exports);

}  // namespace zandel_pontis::node
