// The key pad of a touch screen: each button gives its key code to the
// program; its Esc asks "Übung beenden?" first, and only a yes gives the
// drill its own ESC.

// The click that follows the tap on Esc lands where the finger was, and on
// a narrow screen the question's sheet is there by then: it must not answer
// the question.
function swallowClick() {
  var until = performance.now() + 800;
  window.addEventListener('click', function (event) {
    if (performance.now() > until) return;
    event.stopPropagation();
    event.preventDefault();
  }, {capture: true, once: true});
}

// `press(code)` gives a key to the program; `running()` says whether a run
// goes on (the question is asked only then).
export function bindPad(press, running) {
  var confirmBox = document.getElementById('confirm');

  function askToEnd() {
    if (!running()) return;
    confirmBox.hidden = false;
    document.getElementById('confirm-no').focus();
  }
  document.getElementById('confirm-yes').addEventListener('click', function () {
    confirmBox.hidden = true;
    press(27);
  });
  document.getElementById('confirm-no').addEventListener('click', function () { confirmBox.hidden = true; });

  Array.prototype.forEach.call(document.querySelectorAll('#pad button[data-code]'), function (button) {
    var code = parseInt(button.dataset.code, 10);
    var touched = -Infinity;
    function act() {
      if (code === 27) {
        askToEnd();
      } else {
        press(code);
      }
    }
    button.addEventListener('pointerdown', function (event) {
      event.preventDefault();  // no focus, no text selection, no delay
      touched = event.timeStamp;
      if (code === 27) swallowClick();
      act();
    });
    // A screen reader's activation comes as a click alone.
    button.addEventListener('click', function (event) {
      if (event.timeStamp - touched > 1000) act();
    });
    // A pad button must never be pressed by a key of the keyboard.
    button.tabIndex = -1;
  });
}
