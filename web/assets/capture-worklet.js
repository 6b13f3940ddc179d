// Audio worklet "tvl-capture": cuts the console's on-air mix into blocks of
// 4096 stereo frames and hands each block to the encoder worker over a
// message port. It only copies samples; all encoding happens in the worker.
var BLOCK = 4096;

class TvlCapture extends AudioWorkletProcessor {
  constructor() {
    super();
    this.on = false;
    this.out = null;  // the worker's end of the message channel
    this.fresh();
    this.port.onmessage = (e) => {
      var m = e.data || {};
      if (m.port) this.out = m.port;
      if (typeof m.on === 'boolean') {
        this.on = m.on;
        this.pos = 0;  // a block left unfinished by a stop is overwritten, never sent
      }
    };
  }

  fresh() {
    this.l = new Float32Array(BLOCK);
    this.r = new Float32Array(BLOCK);
    this.pos = 0;
  }

  process(inputs) {
    var input = inputs[0];
    if (!this.on || !this.out || !input || input.length === 0) return true;
    var left = input[0], right = input[1] || input[0];
    for (var i = 0; i < left.length; i++) {
      this.l[this.pos] = left[i];
      this.r[this.pos] = right[i];
      if (++this.pos === BLOCK) {
        // The arrays change hands: this thread never touches them again.
        this.out.postMessage({ l: this.l, r: this.r }, [this.l.buffer, this.r.buffer]);
        this.fresh();
      }
    }
    return true;
  }
}

registerProcessor('tvl-capture', TvlCapture);
