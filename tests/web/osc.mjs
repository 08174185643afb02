// Just enough OSC 1.0 to drive the Live simulator's /sim/ hooks from the browser tests.
import dgram from 'node:dgram';

function padded(size) {
  return (size + 3) & ~3;
}

function encodeString(text) {
  const bytes = Buffer.from(text, 'utf8');
  const out = Buffer.alloc(padded(bytes.length + 1));
  bytes.copy(out);
  return out;
}

// Arguments are typed by value: strings as 's', numbers as 'f' unless given as { i: n }.
export function encodeMessage(address, args = []) {
  let tags = ',';
  const parts = [];
  for (const arg of args) {
    if (typeof arg === 'string') {
      tags += 's';
      parts.push(encodeString(arg));
    } else if (typeof arg === 'number') {
      tags += 'f';
      const b = Buffer.alloc(4);
      b.writeFloatBE(arg);
      parts.push(b);
    } else if (arg && typeof arg.i === 'number') {
      tags += 'i';
      const b = Buffer.alloc(4);
      b.writeInt32BE(arg.i);
      parts.push(b);
    } else {
      throw new TypeError(`cannot encode OSC argument ${JSON.stringify(arg)}`);
    }
  }
  return Buffer.concat([encodeString(address), encodeString(tags), ...parts]);
}

function readString(buf, offset) {
  const end = buf.indexOf(0, offset);
  if (end < 0) throw new Error('unterminated OSC string');
  return [buf.toString('utf8', offset, end), offset + padded(end - offset + 1)];
}

export function decodeMessage(buf) {
  let [address, offset] = readString(buf, 0);
  if (address === '#bundle') throw new Error('OSC bundles are not expected here');
  let tags = ',';
  if (offset < buf.length) [tags, offset] = readString(buf, offset);
  const args = [];
  for (const tag of tags.slice(1)) {
    switch (tag) {
      case 's': { let s; [s, offset] = readString(buf, offset); args.push(s); break; }
      case 'f': args.push(buf.readFloatBE(offset)); offset += 4; break;
      case 'd': args.push(buf.readDoubleBE(offset)); offset += 8; break;
      case 'i': args.push(buf.readInt32BE(offset)); offset += 4; break;
      case 'h': args.push(Number(buf.readBigInt64BE(offset))); offset += 8; break;
      case 'T': args.push(true); break;
      case 'F': args.push(false); break;
      case 'N': args.push(null); break;
      case 'b': {
        const size = buf.readInt32BE(offset);
        args.push(buf.subarray(offset + 4, offset + 4 + size));
        offset += 4 + padded(size);
        break;
      }
      default: throw new Error(`unsupported OSC type tag ${tag}`);
    }
  }
  return { address, args };
}

// The simulator answers every hook to the sender's own address, so one ephemeral socket serves.
export class SimHooks {
  constructor(port = 11000, host = '127.0.0.1') {
    this.port = port;
    this.host = host;
    this.waiters = [];
    this.socket = dgram.createSocket('udp4');
    this.socket.on('message', (data) => {
      let message;
      try {
        message = decodeMessage(data);
      } catch {
        return;
      }
      const index = this.waiters.findIndex((w) => w.address === message.address || message.address === '/sim/error');
      if (index >= 0) this.waiters.splice(index, 1)[0].settle(message);
    });
    this.ready = new Promise((resolve) => this.socket.bind(0, host, resolve));
  }

  async request(address, args = [], timeoutMs = 2000) {
    await this.ready;
    return new Promise((resolve, reject) => {
      const waiter = {
        address,
        settle: (message) => {
          clearTimeout(timer);
          if (message.address === '/sim/error') reject(new Error(`simulator: ${message.args.join(' ')}`));
          else resolve(message.args);
        },
      };
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        reject(new Error(`simulator did not answer ${address} within ${timeoutMs} ms`));
      }, timeoutMs);
      this.waiters.push(waiter);
      this.socket.send(encodeMessage(address, args), this.port, this.host);
    });
  }

  async getState() {
    const [text] = await this.request('/sim/get/state');
    return JSON.parse(text);
  }

  // pairs: [[name, beats], ...]
  async setCuePoints(pairs) {
    await this.request('/sim/set/cue_points', pairs.flat());
  }

  async setProjectName(name) {
    await this.request('/sim/set/project_name', [name]);
  }

  close() {
    this.socket.close();
  }
}
