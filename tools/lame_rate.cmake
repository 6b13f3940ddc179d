# Copies lamejs with one change: an encoder made while the global
# "lamejsOut" holds {rate, joint} writes that output rate (0: lamejs's own
# choice) and, with joint set, joint stereo instead of plain stereo.
file(READ ${IN} text)
set(from "q.brate=n;q.mode=la.STEREO;")
string(FIND "${text}" "${from}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "lamejs: the encoder's set-up was not found in ${IN}")
endif()
string(REPLACE "${from}"
  "q.brate=n;q.mode=la.STEREO;var tvlOut=typeof self!=='undefined'&&self.lamejsOut||null;tvlOut&&(q.out_samplerate=tvlOut.rate|0,tvlOut.joint&&2==c&&(q.mode=la.JOINT_STEREO));"
  text "${text}")
file(WRITE ${OUT} "${text}")
