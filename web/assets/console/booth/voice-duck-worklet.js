// Audio worklet "tvl-voice-duck": the music's level under the microphone
// when ducking follows the voice. Its input is the microphone (after its
// level); its one output is how far the music goes down, sample by sample
// (the gain it gets minus 1: 0 while nobody speaks), added to the value 1 of
// a gain's AudioParam. A worklet that stopped would leave the music as it is. It runs on the audio thread, so
// a console behind another tab (timers throttled, no animation frames)
// ducks exactly as one in front.
//
// Speech: a block (128 frames) whose level, after a gentle high-pass that
// keeps out rumble and hum, is above the threshold. The music goes down
// with the attack time constant while speech lasts, stays down through the
// short pauses between words (hold), then comes back with the release.

var DEFAULTS = { on: false, depth: 0.25, threshold: 0.006, attack: 0.04, release: 0.35, hold: 0.45 };

class TvlVoiceDuck extends AudioWorkletProcessor {
  constructor() {
    super();
    this.p = Object.assign({}, DEFAULTS);
    this.gain = 1;
    this.quiet = Infinity;  // seconds since the last block with speech
    this.hp = 0; this.prev = 0;
    this.speaking = false;
    this.port.onmessage = (e) => {
      var m = e.data || {};
      for (var k in DEFAULTS) if (typeof m[k] === typeof DEFAULTS[k]) this.p[k] = m[k];
    };
  }

  process(inputs, outputs) {
    var input = inputs[0], out = outputs[0][0];
    var n = out.length, p = this.p;
    // The level of this block, after a first-order high-pass at about 100 Hz.
    var a = Math.exp(-2 * Math.PI * 100 / sampleRate), sum = 0;
    var ch = input && input.length ? input[0] : null;
    for (var i = 0; i < n; i++) {
      var x = ch ? ch[i] : 0;
      this.hp = a * (this.hp + x - this.prev);
      this.prev = x;
      sum += this.hp * this.hp;
    }
    var voice = p.on && Math.sqrt(sum / n) > p.threshold;
    this.quiet = voice ? 0 : this.quiet + n / sampleRate;
    var speaking = p.on && this.quiet < p.hold;
    if (speaking !== this.speaking) {
      this.speaking = speaking;
      this.port.postMessage({ speaking: speaking });
    }
    var target = speaking ? p.depth : 1;
    var tc = target < this.gain ? p.attack : p.release;
    var k = 1 - Math.exp(-1 / (Math.max(0.001, tc) * sampleRate));
    var g = this.gain;
    for (var j = 0; j < n; j++) { g += (target - g) * k; out[j] = g - 1; }
    this.gain = g;
    return true;
  }
}

registerProcessor('tvl-voice-duck', TvlVoiceDuck);
