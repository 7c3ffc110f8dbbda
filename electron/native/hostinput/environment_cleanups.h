// A state that must be put back when the process exits and when any JavaScript environment that
// changed it ends (worker threads load the addon too): the exit handler goes in once, each
// environment's clean-up hook once. The owner keeps the record under its own lock.
#pragma once

#include <node_api.h>

#include <cstdlib>
#include <set>

namespace hostinput {

struct EnvironmentCleanups {
    std::set<napi_env> environments;  // those whose clean-up hook is registered
    bool exitRegistered = false;

    // What could not be registered is tried again by the next call.
    void Register(napi_env env, void (*atExit)(), void (*atEnvEnd)(void*)) {
        if (!exitRegistered) exitRegistered = std::atexit(atExit) == 0;
        if (environments.insert(env).second &&
            napi_add_env_cleanup_hook(env, atEnvEnd, env) != napi_ok) {
            environments.erase(env);
        }
    }

    // From `env`'s hook as it runs: a later environment at the same address registers anew.
    void Forget(napi_env env) { environments.erase(env); }
};

}  // namespace hostinput
