// Where the producer finds everything it touches. The environment may move
// each place (RESTART_VERDICT_*, for the tests and for hosts that keep state
// elsewhere); it is root's own (the unit's, cron's, root's shell), and
// nothing here is taken from it for a child.
#pragma once

#include <string>

#include "core/paths.h"
#include "producer/explain.h"

namespace producer {

struct Paths {
  std::string state;            // the published state
  std::string runtime;          // the attempt record and the held metrics
  std::string config;           // the settings file
  std::string systemd;          // its presence means systemd runs
  std::string dpkgLock;         // dpkg's frontend lock, which apt holds for its run
  std::string needrestart;      // the program
  std::string needrestartConf;  // its settings file
  std::string systemctl;
  std::string policy;     // policy-rc.d
  std::string initProc;   // the /proc that tells whether this root is init's
  std::string rebootDir;  // where the reboot marker goes: /run
  std::string machines;   // systemd-machined's machines, one entry a machine
  ExplainPlaces explain;  // dpkg's and apt's records, /proc, the users
};

// The places, from the environment or their defaults.
Paths pathsFromEnvironment();

// The one service every trigger starts.
using core::kService;

}  // namespace producer
