// The window's platform services: the GTK folder picker and the GIO/D-Bus opener. Both hand
// their work to the GTK main thread, so they are safe to call from any thread.
#pragma once

#include <gtk/gtk.h>

#include "platform/services.hpp"

namespace vedeve::gtk {

class FolderPicker final : public platform::FolderPicker {
public:
    explicit FolderPicker(GtkWindow* parent) : parent_(parent) {}
    Result<std::optional<std::filesystem::path>> pick_folder(std::string_view title) override;

private:
    GtkWindow* parent_;
};

// Opens addresses and files with the default application through GIO (never a shell) and
// reveals files through the file manager's D-Bus interface, or opens the parent folder where no
// file manager answers.
class Opener final : public platform::Opener {
public:
    Result<void> open_url(std::string_view url) override;
    Result<void> open_path(const std::filesystem::path& path) override;

protected:
    Result<void> reveal_canonical(const std::filesystem::path& canonical) override;
};

}  // namespace vedeve::gtk
