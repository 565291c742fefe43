// A drill's screen as the page knows its layout: where a tap on the picture
// answers, in the drill's pixels, and what the screen-reader region reads,
// both from the screen's texts at a key wait (one line a row, as the
// platform gives them); and whether a run got to its last screen.

export function createScreen(drill) {
  var lines = [];         // what the screen says at the key wait now
  var completed = false;  // the run got to the drill's last screen
  var rightShown = null;  // the right answers its last screen gives
  var next = 13;  // "Weiter": any key goes on
  function row(r) { return lines[r - 1] || ''; }
  function hasText(text) { return lines.some(function (l) { return l.indexOf(text) >= 0; }); }
  function plain(text) { return text.replace(/\s+/g, ' ').trim(); }
  // What is read out leaves out what only stands for a gap to fill: the
  // runs of dots before a question's answer cell and the "???" in place of
  // a number.
  function spokenText(text) {
    return plain(text.replace(/\.{2,}/g, ' ').replace(/\?{2,}/g, ' ')).replace(/ ([?.,])/g, '$1');
  }
  // Every line of the screen, rules left out.
  function screenWords() {
    return lines.map(plain).filter(function (l) { return l && !/^[─═_ ]+$/.test(l); }).join('\n');
  }

  // sumquiz's picture holds a table of the five children (drawn, so in no
  // text of the screen): it is read out with the first question and kept
  // as a table for screen readers (#children-table).
  var childrenTable = 'Die fünf Kinder: Größe, Gewicht und Schulweg. Telm: 144 cm, 44 kg, 70 m. ' +
      'Ruko: 128 cm, 36 kg, 320 m. Pimo: 140 cm, 46 kg, 220 m. Femra: 136 cm, 32 kg, 450 m. ' +
      'Kolvin: 134 cm, 50 kg, 180 m.';
  var tableRead = false;

  var layouts = {
    dayquiz: {
      done: 'Ganz toll gemacht',  // the last screen of a run gone through
      // The marked question: the block in its answer cell, column 48 of
      // rows 9 to 25.
      question: function () {
        for (var r = 9; r <= 25; r += 2) {
          if (row(r).charAt(47) === '█') return r;
        }
        return 0;
      },
      // The seven weekday boxes, x 460-606, each 33 pixels high from its
      // top; a tap between two boxes goes to the nearer one.
      tap: function (x, y) {
        if (!this.question()) return next;
        var tops = [101, 150, 198, 246, 295, 344, 392];
        if (x < 452 || x > 614 || y < tops[0] - 8 || y > tops[6] + 41) return 0;
        for (var i = 0; i < 6; i++) {
          if (y < (tops[i] + 33 + tops[i + 1]) / 2) return 49 + i;
        }
        return 55;
      },
      // The question panel holds columns 5 to 55; the seven weekdays to
      // choose from follow it, with their digits.
      words: function () {
        var r = this.question();
        if (!r) return screenWords();
        var days = [];
        lines.forEach(function (l) {
          var m = /([1-7]) ■\s+([A-Za-zÄÖÜäöüß]+)/.exec(l.slice(55));
          if (m) days.push(m[1] + ' ' + m[2]);
        });
        return spokenText(row(r).slice(0, 55).replace('█', ' ')) + '\nZur Wahl: ' + days.join(', ') + '.';
      },
    },
    sumquiz: {
      done: 'Alle Aufgaben geschafft',
      // The question box: the answers on row 17 in brackets from columns
      // 47, 59 and 70 (a tap on rows 16 to 18); the intro's "J" at the end of
      // row 20 (a tap on its line, rows 19 to 21).
      tap: function (x, y) {
        if (hasText('ANTWORT >')) {
          if (y < 240 || y >= 288 || x < 368) return 0;
          return x < 464 ? 49 : x < 552 ? 50 : 51;
        }
        if (hasText('drücke die Taste')) return y >= 288 && y < 336 && x >= 192 && x < 544 ? 74 : 0;
        return next;
      },
      // A question: its text, its three answers with their digits, the
      // prompt; with the first one, the children's table.
      words: function () {
        if (!hasText('ANTWORT >')) return screenWords();
        var said = lines.map(plain).filter(function (l) { return l && !/^[─═_ ]+$/.test(l); }).map(function (l) {
          var answers = l.match(/\[(\d)\]\s*([^\[]+)/g);
          if (answers && answers.length === 3) {
            return 'Die Antworten: ' + answers.map(function (a) {
              return a.replace(/\[(\d)\]\s*/, '$1: ').trim();
            }).join(', ') + '.';
          }
          return spokenText(l.replace(/ANTWORT >_?/, 'ANTWORT:'));
        }).join('\n');
        if (!tableRead) said = childrenTable + '\n' + said;
        tableRead = true;
        return said;
      },
    },
  };
  var layout = layouts[drill];

  // The number of the question asked now (1-9), 0 where the screen asks
  // none. dayquiz marks its row; sumquiz's questions are counted as their
  // text changes (a wrong answer asks the same one again).
  var asked = 0, askedText = null;
  function questionNow() {
    if (drill === 'dayquiz') {
      var r = layout.question();
      return r ? (r - 9) / 2 + 1 : 0;
    }
    if (!hasText('ANTWORT >')) return 0;
    // The question box's text, rows 12 to 18 from column 47.
    var text = [12, 13, 14, 15, 16, 17, 18].map(function (r) { return plain(row(r).slice(46)); }).join('\n');
    if (text !== askedText) {
      askedText = text;
      asked = Math.min(asked + 1, 9);
    }
    return asked;
  }
  var question = 0;
  var reachedDay = 0;

  return {
    // The screen at a key wait; returns what is read out.
    shown: function (text) {
      lines = text.split('\n');
      question = questionNow();
      if (drill === 'dayquiz') reachedDay = Math.max(reachedDay, question);
      if (hasText(layout.done)) {
        completed = true;
        var right = /Richtige Antworten:\s*(\d+)/.exec(text);
        if (right) rightShown = parseInt(right[1], 10);
      }
      return layout.words();
    },
    // The key a tap at (x, y) of the drill's pixels gives, or 0.
    tap: function (x, y) { return layout.tap(x, y); },
    completed: function () { return completed; },
    // The question the drill waits for an answer to, or 0.
    question: function () { return question; },
    // The last question asked so far.
    reached: function () { return drill === 'dayquiz' ? reachedDay : asked; },
    rightShown: function () { return rightShown; },
  };
}
