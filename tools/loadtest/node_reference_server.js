// Reference point for the load test: a minimal Node.js HTTP server that answers the remote's read routes
// with fixed bytes (a StateSnapshot captured from the program), so the program's own numbers can be put
// next to what a plain event-loop server does on the same machine in the same run.
//
//   node node_reference_server.js <port> <snapshot.json>
'use strict';
const http = require('http');
const fs = require('fs');

const port = Number(process.argv[2] || 8766);
const snapshot = fs.readFileSync(process.argv[3]);
const ok = Buffer.from('{"ok":true}');

function send(res, status, body) {
  res.writeHead(status, {
    'Content-Type': 'application/json',
    'Content-Length': body.length,
    'Cache-Control': 'no-store',
  });
  res.end(body);
}

const server = http.createServer((req, res) => {
  const path = req.url.split('?')[0];
  if (req.method === 'GET' && path === '/api/state') return send(res, 200, snapshot);
  if (req.method === 'GET' && path === '/api/heartbeat') return send(res, 200, ok);
  if (req.method === 'POST' && path.startsWith('/api/select/')) return send(res, 200, ok);
  send(res, 404, Buffer.from('{"error":"not found"}'));
});
server.keepAliveTimeout = 2000; // same as the program's
server.listen(port, '127.0.0.1', () => console.log(`node reference listening on 127.0.0.1:${port}`));
