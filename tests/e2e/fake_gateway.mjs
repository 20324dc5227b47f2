// A loopback AI gateway for the browser tests: POST …/v1/chat/stream answers
// each request with a server-sent event stream (one "delta" per piece, then
// "done"), GET …/health answers "ok". Every request is recorded. Listens on
// 127.0.0.1 only; close() stops it.
//
//   const gw = await startFakeGateway({ reply: (request) => '{"plan": …}' });
//   // the program's AI settings: base_url gw.url
//   gw.requests  // [{ method, path, headers, body, json }]
//   await gw.close();
//
// `reply` is a function of the recorded request (its json is the chat
// request) giving the reply text, { status, body } for a refusal, or
// { drip: text } for a reply sent one character per event. Without one,
// `replies` is a list used in turn (the last one repeats).
import http from 'node:http';

function sse(event, data) {
  return `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
}

// The text cut into a few pieces, so the page sees the stream grow.
function pieces(text, count = 3) {
  const size = Math.max(1, Math.ceil(text.length / count));
  const out = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out.length ? out : [''];
}

function done(turn) {
  return sse('done', { trace_id: `trace-${turn}`, usage: { input_tokens: 120, output_tokens: 30 } });
}

// One "delta" event per character, written a few thousand at a time and
// only as fast as the client reads.
async function drip(res, text, turn) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  const chars = [...String(text)];
  const batch = 4096;
  for (let at = 0; at < chars.length && !res.destroyed; at += batch) {
    const events = chars.slice(at, at + batch).map((c) => sse('delta', { delta: c }));
    if (!res.write(events.join(''))) {
      await new Promise((resolve) => {
        const go = () => {
          res.off('drain', go);
          res.off('close', go);
          resolve();
        };
        res.on('drain', go);
        res.on('close', go);
      });
    }
  }
  res.end(done(turn));
}

export async function startFakeGateway({ reply, replies = ['好的。'], prefix = '' } = {}) {
  const requests = [];
  let turn = 0;
  const next = (request) => {
    if (reply) return reply(request);
    const answer = replies[Math.min(turn, replies.length - 1)];
    turn += 1;
    return answer;
  };

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      let json = null;
      try {
        json = body ? JSON.parse(body) : null;
      } catch {
        json = null;
      }
      const request = { method: req.method, path: req.url, headers: req.headers, body, json };
      requests.push(request);

      if (req.method === 'GET' && req.url === `${prefix}/health`) {
        res.writeHead(200, { 'content-type': 'text/plain' });
        res.end('ok');
        return;
      }
      if (req.method !== 'POST' || req.url !== `${prefix}/v1/chat/stream`) {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end('{"error":"not found"}');
        return;
      }
      const answer = next(request);
      if (answer && typeof answer === 'object' && 'drip' in answer) {
        drip(res, answer.drip, requests.length);
        return;
      }
      if (answer && typeof answer === 'object') {
        res.writeHead(answer.status ?? 500, { 'content-type': 'application/json' });
        res.end(answer.body ?? '');
        return;
      }
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      for (const piece of pieces(String(answer))) res.write(sse('delta', { delta: piece }));
      res.end(done(requests.length));
    });
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}${prefix}`,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}
