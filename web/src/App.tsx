import { useEffect, useState } from 'react';
import { Alert, Card, ConfigProvider, Descriptions, Result } from 'antd';
import { bridgeState, inShell, invokeBackend, listenBackend, type Unlisten } from './api/bridge';

interface Reading {
  bt?: number | null;
  et?: number | null;
}

interface Live {
  phase: string;
  reading: Reading | null;
}

function celsius(v: number | null | undefined): string {
  return typeof v === 'number' && Number.isFinite(v) ? `${v.toFixed(1)} °C` : '—';
}

function LivePanel() {
  const [live, setLive] = useState<Live | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let stopped = false;
    let unlisten: Unlisten | undefined;
    (async () => {
      try {
        const snap = await invokeBackend<Live>('roast_snapshot');
        if (stopped) return;
        setLive({ phase: snap.phase, reading: snap.reading });
        const stop = await listenBackend<Live>('roast://tick', (tick) =>
          setLive({ phase: tick.phase, reading: tick.reading }),
        );
        if (stopped) stop();
        else unlisten = stop;
      } catch (e) {
        if (!stopped) setError(e instanceof Error ? e.message : String(e));
      }
    })();
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, []);

  if (error) return <Alert type="error" showIcon message={error} />;
  return (
    <Card title={inShell ? '实时' : '实时（浏览器预览）'}>
      <Descriptions column={1} size="small">
        <Descriptions.Item label="阶段">{live?.phase ?? '—'}</Descriptions.Item>
        <Descriptions.Item label="豆温">{celsius(live?.reading?.bt)}</Descriptions.Item>
        <Descriptions.Item label="风温">{celsius(live?.reading?.et)}</Descriptions.Item>
      </Descriptions>
    </Card>
  );
}

export function App() {
  return (
    <ConfigProvider theme={{ token: { colorPrimary: '#b8641f', borderRadius: 8 } }}>
      <div className="page">
        {bridgeState.kind === 'broken' ? (
          <Result status="error" title="zuvod" subTitle={bridgeState.message} />
        ) : (
          <LivePanel />
        )}
      </div>
    </ConfigProvider>
  );
}
