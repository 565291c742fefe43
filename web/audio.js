// A drill's sound output: a ScriptProcessorNode whose callback renders with
// the program's own renderer (it needs no SharedArrayBuffer and no special
// headers), resumed and suspended as the program asks.

// Opens the output for the program `module` (inside the start gesture:
// browsers allow sound only there). `debug`, when the page keeps one,
// counts the buffers rendered and those with sound.
export function openAudio(AudioContextClass, module, debug) {
  var context;
  try {
    context = new AudioContextClass({latencyHint: 'interactive'});
  } catch (error) {
    context = new AudioContextClass();
  }
  var size = module._drills_audio_buffer_samples();
  var node = context.createScriptProcessor(size, 1, 1);
  var buffer = module._drills_audio_format(context.sampleRate, size) >> 2;
  node.onaudioprocess = function (event) {
    module._drills_render();
    var samples = module.HEAPF32.subarray(buffer, buffer + size);
    event.outputBuffer.getChannelData(0).set(samples);
    if (debug) {
      debug.audioBuffers++;
      for (var i = 0; i < size; i++) {
        if (samples[i] !== 0) {
          debug.soundBuffers++;
          break;
        }
      }
    }
  };
  node.connect(context.destination);
  var audio = {context: context, node: node, wanted: true};
  context.onstatechange = function () {
    if (!audio.wanted) return;  // closed after the run
    if (context.state === 'running') {
      module._drills_audio_resumed();
    } else {
      module._drills_audio_stopped();
    }
  };
  return audio;
}

// The program wants the output running, or not. Never waited for: before a
// gesture the Promise would not settle.
export function wantAudio(audio, on) {
  if (!audio) return;
  audio.wanted = on;
  var done = on ? audio.context.resume() : audio.context.suspend();
  if (done && done.catch) done.catch(function () {});
}

// Browsers let a page resume its audio only inside a gesture; each key or
// tap is one, should the program want sound that has not come.
export function resumeInGesture(audio) {
  if (audio && audio.wanted && audio.context.state !== 'running') {
    var done = audio.context.resume();
    if (done && done.catch) done.catch(function () {});
  }
}

export function closeAudio(audio) {
  if (!audio) return;
  audio.wanted = false;
  audio.node.disconnect();
  audio.context.close().catch(function () {});
}
