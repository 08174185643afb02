// Placeholder bodies until the LAN remote lands.
#include "controller/controller.h"

// Each body does nothing or returns an empty value, so the controller builds without the remote.
void AbletonLANController::_start_web_server() {}
nlohmann::ordered_json AbletonLANController::get_state() { return {}; }
// The listing keeps its shape, with "clients" as an empty array.
nlohmann::ordered_json AbletonLANController::get_devices() { return {{"clients", nlohmann::ordered_json::array()}}; }
void AbletonLANController::register_client(const std::string&, const std::string&, double) {}
void AbletonLANController::refresh_devices_label() {}
void AbletonLANController::fill_remote_panel() {}
void AbletonLANController::render_qr(const std::string&) {}
