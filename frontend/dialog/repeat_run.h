// The dialog's repeat mode on its worker: handset after handset on one port, each run as
// a single run is (the operator run, told through the run channel and recorded with the
// handset's number), with the station's loop between them (frontend/run/watch_loop):
// after a handset's run it waits for that handset to go, and only a handset switched on
// after that starts the next run. Abort (a stop of the channel) ends the loop.
#pragma once

#include <memory>
#include <string>

#include "dialog_run.h"
#include "next_step.h"
#include "operator_run.h"
#include "run_channel.h"
#include "watch_loop.h"

namespace kestrin {

// Whether a handset's run had a handset: kEnded when one answered (a pass, a failure
// past the first response, a stop after the link), kNone for a stop before any handset
// answered, kRefused for a run that could not begin (a file, the port), which the next
// would repeat. linked: the link came up.
frontend::run::WatchHooks::Run HandsetOfRun(const frontend::run::OperatorRunResult& result,
                                            bool linked);

// The loop over the port job names, on the calling thread (the dialog's worker); like
// RunDialogWorker it ends with channel->MarkFinished. line is the port between two
// handsets (null: the job's port, MakePortLine).
void RunRepeatWorker(const frontend::binding::KernelBinding& kernel,
                     const frontend::run::OperatorJob& job,
                     const std::shared_ptr<RunChannel>& channel, const std::string& program,
                     const frontend::run::HintFacts& hints,
                     std::unique_ptr<frontend::run::DepartureLine> line = nullptr);

}  // namespace kestrin
