#pragma once
// What the desktop reports of the pointer on the tray icon.

namespace tray {

struct IconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class State { Up, Down };

  Kind kind;
  Button button = Button::Left;
  State state = State::Up;  // for a click: whether the button went down or came up

  bool operator==(const IconEvent&) const = default;
};

}  // namespace tray
