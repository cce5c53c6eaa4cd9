#include "fakes/folio_fake.hpp"

namespace vedeve::fakes {

void install_gallery(FakeService& service) {
    service.set_unrouted(Reply::json(404, R"({"error":"not_found","message":"No such route in the fake"})"));
}

FolioFake::FolioFake() : service_(FakeService::start()) { install_gallery(*service_); }

void FolioFake::reply(const std::string& method, const std::string& path, Reply reply) {
    service_->push(method, path, std::move(reply));
}

void FolioFake::always(const std::string& method, const std::string& path, Reply reply) {
    service_->set_default(method, path, std::move(reply));
}

void FolioFake::handle(const std::string& method, const std::string& path, Hook handler) {
    service_->set_hook(method, path, std::move(handler));
}

std::vector<LoggedRequest> FolioFake::requests(const std::string& method, const std::string& path) const {
    std::vector<LoggedRequest> out;
    for (auto& r : service_->log())
        if (r.method == method && r.path == path) out.push_back(std::move(r));
    return out;
}

}  // namespace vedeve::fakes
