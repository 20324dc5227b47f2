// What the page loads beside the snapshot: the header's bean and plan, and
// the reference roast drawn behind the live curves.
import { useEffect, useState } from 'react';
import { backendApi } from '../api/backendApi';
import type { Sample } from '../api/types';
import { appStore, useAppStore } from '../store';
import { headerFacts, type HeaderFacts } from './view';

/** The header's bean and plan; a failed or outdated look-up keeps what was shown. */
export function useHeaderFacts(planId: string | null | undefined, beanId: string | null | undefined): HeaderFacts | null {
  const [facts, setFacts] = useState<HeaderFacts | null>(null);
  useEffect(() => {
    let current = true;
    Promise.all([backendApi.listBeans(), planId ? backendApi.getPlan(planId) : Promise.resolve(null)]).then(
      ([beans, plan]) => {
        if (current) setFacts(headerFacts(beans, beanId, plan));
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [planId, beanId]);
  return facts;
}

export interface ReferenceRoast {
  number: number;
  samples: Sample[];
}

/** The roast of the stored referenceId; one that no longer loads is forgotten. */
export function useReferenceRoast(): ReferenceRoast | null {
  const referenceId = useAppStore((s) => s.referenceId);
  const [reference, setReference] = useState<{ id: string; roast: ReferenceRoast } | null>(null);
  useEffect(() => {
    if (!referenceId) return;
    let current = true;
    backendApi.getRoast(referenceId).then(
      (roast) => {
        if (current) setReference({ id: referenceId, roast: { number: roast.number, samples: roast.samples } });
      },
      () => {
        if (current) appStore.getState().setReference(null);
      },
    );
    return () => {
      current = false;
    };
  }, [referenceId]);
  return reference && reference.id === referenceId ? reference.roast : null;
}
