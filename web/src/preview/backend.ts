// The preview back end: answers the page's commands from in-memory sample
// data when the page runs in a plain browser, outside the desktop shell.
// Nothing is stored and no network request is made.

type Handler = (payload: unknown) => void;

interface Reading {
  bt: number;
  et: number;
}

const AMBIENT_C = 24;

const roast = {
  phase: 'idle' as 'idle' | 'preheat' | 'roasting' | 'done',
  t: 0,
  reading: { bt: AMBIENT_C + 2, et: AMBIENT_C + 4 } as Reading,
  power: 75,
  airflow: 30,
  drum: 60,
};

const handlers = new Map<string, Set<Handler>>();

function emit(event: string, payload: unknown): void {
  for (const h of handlers.get(event) ?? []) h(payload);
}

function snapshot() {
  return {
    phase: roast.phase,
    device: { kind: 'sim', name: '模拟烘焙机', controls_machine: true, has_et: true, raw: null },
    ctx: null,
    speed: 1,
    auto_follow: true,
    auto_mark: true,
    t: roast.t,
    reading: { ...roast.reading },
    samples: [],
    events: [],
    controls: [],
    power: roast.power,
    airflow: roast.airflow,
    drum: roast.drum,
    saved_roast_id: null,
    recovery: null,
  };
}

// An idle roaster drifts a little around room temperature.
function tick(): void {
  const wobble = (Math.random() - 0.5) * 0.4;
  roast.reading = {
    bt: Math.round((roast.reading.bt + (AMBIENT_C - roast.reading.bt) * 0.05 + wobble) * 10) / 10,
    et: Math.round((roast.reading.et + (AMBIENT_C + 2 - roast.reading.et) * 0.05 + wobble) * 10) / 10,
  };
  emit('roast://tick', {
    phase: roast.phase,
    t: roast.t,
    reading: { ...roast.reading },
    sample: null,
    events: [],
    cues: [],
    power: roast.power,
    airflow: roast.airflow,
    drum: roast.drum,
    applied_op: null,
    dropped: false,
    error: null,
  });
}

setInterval(tick, 1000);

const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
  roast_snapshot: () => snapshot(),
};

export async function mockInvoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
  const run = commands[command];
  if (!run) throw `Command ${command} not found`;
  return run(args ?? {});
}

export function mockListen(event: string, handler: Handler): () => void {
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler);
  return () => {
    set.delete(handler);
  };
}
