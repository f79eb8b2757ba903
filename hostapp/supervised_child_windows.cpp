// The supervisor's child on Windows: not yet; the host runs in one process.
#include "supervised_child.h"

namespace hostapp {

bool CanSupervise() { return false; }

struct SupervisedChild::Parts {
  SharedBoard board;
};

SupervisedChild::SupervisedChild(const std::vector<std::string>& /*args*/) : parts_(std::make_unique<Parts>()) {}
SupervisedChild::~SupervisedChild() = default;
hostrt::CallBoard& SupervisedChild::Board() { return *parts_->board.Board(); }
bool SupervisedChild::Start(const ChildMain& /*main*/, StartState /*state*/, std::string* error) {
  *error = "no supervised child on this system yet";
  return false;
}
std::optional<Ending> SupervisedChild::Look(ChildOutput* /*output*/) { return Ending(); }
void SupervisedChild::AskForStack(std::string* /*report*/) {}
void SupervisedChild::Kill() {}
void SupervisedChild::RestoreTerminal() {}
void SupervisedChild::EndAsStopped(const Ending& /*ending*/) {}
bool HasChildReport(const std::string& /*bytes*/) { return false; }
bool ReadChildReport(const std::string& /*bytes*/, ChildReport* /*report*/) { return false; }

bool TakeChildStart(std::vector<std::string>* /*args*/, std::unique_ptr<ChildStart>* start, std::string* /*error*/) {
  start->reset();
  return true;
}

}  // namespace hostapp
