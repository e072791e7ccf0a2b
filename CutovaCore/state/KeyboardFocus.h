// The seam to the window's keyboard focus: ending text-field editing anywhere in the window by
// taking focus away. The application supplies the widget implementation; tests count calls.
#pragma once

namespace cutova {

class KeyboardFocus {
  public:
    virtual ~KeyboardFocus() = default;

    // Drops the key window's focus (ending any editing); does nothing without a key window.
    virtual void resignFirstResponder() = 0;
};

} // namespace cutova
